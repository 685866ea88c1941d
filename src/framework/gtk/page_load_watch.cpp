/*
 * Bounds a page load with a single GLib timeout whose id in timer_ is also the state: nonzero
 * while a wait runs. A new load replaces the running wait, so the limit counts from the latest
 * one.
 */
#include "framework/gtk/page_load_watch.hpp"

#include <utility>

#include "base/logging.hpp"

namespace murmo::framework::gtk {

namespace {
constexpr const char* kTarget = "murmo_lib::framework::gtk::window";
}

PageLoadWatch::PageLoadWatch(std::string label, std::chrono::milliseconds limit, std::function<void()> on_stalled)
    : label_(std::move(label)), limit_(limit), on_stalled_(std::move(on_stalled)) {}

// The timeout holds a bare pointer to this object, so it must not outlive it.
PageLoadWatch::~PageLoadWatch() { load_settled(); }

void PageLoadWatch::load_begun() {
    load_settled();
    timer_ = g_timeout_add(static_cast<guint>(limit_.count()), expired, this);
}

void PageLoadWatch::load_settled() {
    if (timer_ != 0) g_source_remove(std::exchange(timer_, 0));
}

gboolean PageLoadWatch::expired(gpointer raw_self) {
    auto* self = static_cast<PageLoadWatch*>(raw_self);
    // GLib drops this source on return, so its id is forgotten before the callback, which may
    // store a new one.
    self->timer_ = 0;
    murmo::log::warn(kTarget, "the page of window {} did not load in {} ms", self->label_, self->limit_.count());
    // Called last: the owner may begin the next load, and so the next wait, from here.
    self->on_stalled_();
    return G_SOURCE_REMOVE;
}

}  // namespace murmo::framework::gtk
