#pragma once
// A page whose load never finishes leaves its window blank for good, and nothing reports it:
// WebKit waits without a bound for a web process that is not coming. PageLoadWatch bounds that
// wait: a load asked for or started that has not finished within the limit is reported to its
// owner, which decides whether to try again. Main thread only.

#include <glib.h>

#include <chrono>
#include <functional>
#include <string>

namespace murmo::framework::gtk {

class PageLoadWatch {
public:
    static constexpr std::chrono::milliseconds kDefaultLimit{30'000};

    PageLoadWatch(std::string label, std::chrono::milliseconds limit, std::function<void()> on_stalled);
    ~PageLoadWatch();
    PageLoadWatch(const PageLoadWatch&) = delete;
    PageLoadWatch& operator=(const PageLoadWatch&) = delete;

    // A load was asked for or has started: the limit runs from now.
    void load_begun();
    // The load has finished, loaded or failed: the wait is over.
    void load_settled();
    // A load is under way and has not yet reached its limit.
    bool watching() const { return timer_ != 0; }

private:
    static gboolean expired(gpointer self);

    std::string label_;
    std::chrono::milliseconds limit_;
    std::function<void()> on_stalled_;
    guint timer_ = 0;
};

}  // namespace murmo::framework::gtk
