#pragma once
// A page whose load never reaches a document leaves its window blank for good, and nothing
// reports it: WebKit waits without a bound for a web process that is not coming. PageLoadWatch
// bounds that wait. A load asked for or started that has not committed a document within the
// limit is reported to its owner, which starts the page's web process again; after a few
// such tries in a row the watch gives up and says so. Main thread only.

#include <glib.h>

#include <chrono>
#include <functional>
#include <string>

namespace murmo::framework::gtk {

class PageLoadWatch {
public:
    static constexpr std::chrono::milliseconds kDefaultLimit{30'000};
    static constexpr int kTries = 3;

    PageLoadWatch(std::string label, std::chrono::milliseconds limit, std::function<void()> on_stalled);
    ~PageLoadWatch();
    PageLoadWatch(const PageLoadWatch&) = delete;
    PageLoadWatch& operator=(const PageLoadWatch&) = delete;

    // A load was asked for or has started: the limit runs from now.
    void load_begun();
    // The load has its document, or has ended without one (it failed): the wait is over and
    // the tries count from zero again.
    void load_settled();
    bool watching() const { return timer_ != 0; }

private:
    static gboolean expired(gpointer self);
    void stop();

    std::string label_;
    std::chrono::milliseconds limit_;
    std::function<void()> on_stalled_;
    guint timer_ = 0;
    int stalls_in_a_row_ = 0;
};

}  // namespace murmo::framework::gtk
