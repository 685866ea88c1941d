#include "framework/gtk/page_load_watch.hpp"

#include <utility>

#include "base/logging.hpp"

namespace murmo::framework::gtk {

namespace {
constexpr const char* kTarget = "murmo_lib::framework::gtk::window";
}

PageLoadWatch::PageLoadWatch(std::string label, std::chrono::milliseconds limit, std::function<void()> on_stalled)
    : label_(std::move(label)), limit_(limit), on_stalled_(std::move(on_stalled)) {}

PageLoadWatch::~PageLoadWatch() { stop(); }

void PageLoadWatch::stop() {
    if (timer_ != 0) g_source_remove(std::exchange(timer_, 0));
}

void PageLoadWatch::load_begun() {
    stop();
    timer_ = g_timeout_add(static_cast<guint>(limit_.count()), expired, this);
}

void PageLoadWatch::load_settled() {
    stop();
    stalls_in_a_row_ = 0;
}

gboolean PageLoadWatch::expired(gpointer raw_self) {
    auto* self = static_cast<PageLoadWatch*>(raw_self);
    self->timer_ = 0;
    if (++self->stalls_in_a_row_ >= kTries) {
        murmo::log::error(kTarget, "the page of window {} did not load in {} tries of {} ms each; giving up",
                          self->label_, kTries, self->limit_.count());
        return G_SOURCE_REMOVE;
    }
    murmo::log::warn(kTarget, "the page of window {} did not load in {} ms; starting it again", self->label_,
                     self->limit_.count());
    // Called last: the owner begins the next load, and so the next wait, from here.
    self->on_stalled_();
    return G_SOURCE_REMOVE;
}

}  // namespace murmo::framework::gtk
