#pragma once
// A window shown before its page has painted shows a frame of nothing first (black on a
// desktop without a compositor) until the page's first frame arrives. FirstPaintWait maps such
// a window off the screen and brings it on once its page has drawn what it shows, or once a
// time limit has passed, so that a page that hangs or fails still gets its window shown.
// Main thread only.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdint>
#include <memory>
#include <string>

#include "framework/gtk/glib_owner.hpp"

namespace murmo::framework::gtk {

class FirstPaintWait {
public:
    FirstPaintWait(GtkWidget* window, WebKitWebView* view, std::string label);
    ~FirstPaintWait();
    FirstPaintWait(const FirstPaintWait&) = delete;
    FirstPaintWait& operator=(const FirstPaintWait&) = delete;

    // Shows the hidden window off the screen and asks its page to answer once it has painted.
    void show();
    // A new document in the web view: while waiting, the question goes to it.
    void document_changed();
    // Ends a wait (the window was hidden): the window gets its whole shape back.
    void cancel();
    bool waiting() const { return started_us_ != 0; }
    // How many shows reached the time limit before the page had painted.
    unsigned shown_unpainted() const { return shown_unpainted_; }

private:
    void ask();
    void bring_on_screen(const char* why);

    GtkWidget* window_;
    WebKitWebView* view_;
    std::string label_;
    unsigned limit_timer_ = 0;
    std::int64_t started_us_ = 0;
    unsigned shown_unpainted_ = 0;
    // The question in flight; answers to an earlier one are told apart by their number.
    GObjectOwner<GCancellable> question_;
    unsigned question_number_ = 0;
    // Answers that come after this object is gone find it expired.
    std::shared_ptr<FirstPaintWait*> self_ = std::make_shared<FirstPaintWait*>(this);
};

}  // namespace murmo::framework::gtk
