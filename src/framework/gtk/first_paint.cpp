#include "framework/gtk/first_paint.hpp"

#include <memory>
#include <utility>

#include "base/logging.hpp"

// Xlib's headers define names such as None and Bool; they come last.
#include <X11/extensions/shape.h>
#include <gdk/gdkx.h>

namespace murmo::framework::gtk {

namespace {

constexpr const char* kTarget = "murmo_lib::framework::gtk::window";
// How long a window shown before its page has painted stays off the screen at most.
constexpr guint kLimitMs = 3000;
// The question runs in a script world of its own: the page's scripts can neither see nor
// change it.
constexpr const char* kWorld = "murmo-first-paint";

// Resolves once the page's body holds content (the page's root filled by its view, not the
// empty root before) and the first frame with it has been drawn: the second animation frame
// after it. Animation frames run only while the page is visible, so it waits for the window
// to be mapped too.
constexpr const char* kQuestion = R"JS(
  const TEXT = 3;
  const ELEMENT = 1;
  const hasContent = () => {
    const body = document.body;
    if (!body) return false;
    for (let node = body.firstChild; node; node = node.nextSibling) {
      if (node.nodeType === TEXT && /\S/.test(node.data)) return true;
      if (node.nodeType === ELEMENT && node.firstChild && node.localName !== 'script' && node.localName !== 'template') {
        return true;
      }
    }
    return false;
  };
  await new Promise((resolve) => {
    if (hasContent()) {
      resolve();
      return;
    }
    const watcher = new MutationObserver(() => {
      if (!hasContent()) return;
      watcher.disconnect();
      resolve();
    });
    watcher.observe(document, { childList: true, subtree: true });
  });
  await new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)));
  return true;
)JS";

struct Question {
    std::weak_ptr<FirstPaintWait*> wait;
    unsigned number;
};

// GDK hands a top-level window's new shape to the X server only with the window's next frame.
// The server must have it at once: the empty shape before the window is mapped, or its first
// frame shows unpainted; the whole shape as soon as the window counts as on the screen, or a
// click right after falls through it. GDK later sends the same shape again, which changes
// nothing.
void send_shape_now(GtkWidget* window, bool empty) {
    GdkWindow* gdk_window = gtk_widget_get_window(window);
    if (!gdk_window || !GDK_IS_X11_WINDOW(gdk_window) || !gdk_display_supports_shapes(gdk_window_get_display(gdk_window))) {
        return;
    }
    Display* display = GDK_WINDOW_XDISPLAY(gdk_window);
    Window xid = GDK_WINDOW_XID(gdk_window);
    if (empty) {
        XShapeCombineRectangles(display, xid, ShapeBounding, 0, 0, nullptr, 0, ShapeSet, YXBanded);
    } else {
        XShapeCombineMask(display, xid, ShapeBounding, 0, 0, None, ShapeSet);
    }
    XFlush(display);
}

void set_empty_shape(GtkWidget* window) {
    cairo_region_t* nothing = cairo_region_create();
    gtk_widget_shape_combine_region(window, nothing);
    cairo_region_destroy(nothing);
    send_shape_now(window, true);
}

void set_whole_shape(GtkWidget* window) {
    gtk_widget_shape_combine_region(window, nullptr);
    send_shape_now(window, false);
}

}  // namespace

FirstPaintWait::FirstPaintWait(GtkWidget* window, WebKitWebView* view, std::string label)
    : window_(window), view_(view), label_(std::move(label)) {}

FirstPaintWait::~FirstPaintWait() {
    if (limit_timer_ != 0) g_source_remove(limit_timer_);
    if (question_) g_cancellable_cancel(question_.get());
}

void FirstPaintWait::show() {
    if (gtk_widget_get_visible(window_)) return;
    // An empty shape keeps every pixel of the mapped window off the screen, with or without
    // a compositor, while the page sees itself visible and draws. The window is made first so
    // that the shape is in place before it is mapped.
    gtk_widget_realize(window_);
    set_empty_shape(window_);
    started_us_ = g_get_monotonic_time();
    limit_timer_ = g_timeout_add(kLimitMs, +[](gpointer data) -> gboolean {
        auto* wait = static_cast<FirstPaintWait*>(data);
        wait->limit_timer_ = 0;
        ++wait->shown_unpainted_;
        wait->bring_on_screen("its page did not paint in time");
        return G_SOURCE_REMOVE;
    }, this);
    gtk_widget_show(window_);
    ask();
}

void FirstPaintWait::document_changed() {
    if (waiting()) ask();
}

void FirstPaintWait::ask() {
    if (question_) g_cancellable_cancel(question_.get());
    question_.reset(g_cancellable_new());
    // GIO calls the callback exactly once, cancelled or not; it takes the question back.
    auto question = std::make_unique<Question>(self_, ++question_number_);
    webkit_web_view_call_async_javascript_function(
        view_, kQuestion, -1, nullptr, kWorld, nullptr, question_.get(),
        +[](GObject* view, GAsyncResult* result, gpointer data) {
            std::unique_ptr<Question> question(static_cast<Question*>(data));
            GError* error = nullptr;
            JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, &error);
            if (value) g_object_unref(value);
            // A question dropped with its document, or withdrawn, is asked again or not at all.
            if (error) {
                g_error_free(error);
                return;
            }
            auto wait = question->wait.lock();
            if (wait && (*wait)->question_number_ == question->number) (*wait)->bring_on_screen("its page painted");
        },
        question.release());
}

void FirstPaintWait::bring_on_screen(const char* why) {
    if (!waiting()) return;
    auto waited_ms = (g_get_monotonic_time() - started_us_) / 1000;
    cancel();
    murmo::log::debug(kTarget, "window {} on the screen after {} ms: {}", label_, waited_ms, why);
}

void FirstPaintWait::cancel() {
    if (limit_timer_ != 0) g_source_remove(std::exchange(limit_timer_, 0));
    if (question_) g_cancellable_cancel(question_.get());
    question_.reset();
    if (!waiting()) return;
    started_us_ = 0;
    set_whole_shape(window_);
}

}  // namespace murmo::framework::gtk
