/*
 * Wraps one GTK top-level window and the WebKit view inside it as a framework window. The
 * constructor builds and wires the widgets but loads nothing; the page begins with
 * `start_loading`, which lets the backend hold pages back at start. From then on the view's
 * signals drive the object: a page whose web process ends or whose load stalls goes through
 * `load_again` until `kStartTries` failed starts are used up. Queries and actions may come from
 * other threads, so each goes through `on_main` and first checks `window_`, which is null once the
 * widgets are destroyed. GTK works in logical pixels, and sizes and positions are converted to and
 * from physical ones here with the window's scale factor.
 */
#include "framework/gtk/host_window.hpp"

#include <cmath>
#include <utility>

#include "framework/app.hpp"
#include "framework/gtk/gtk_backend.hpp"
#include "framework/gtk/media_permissions.hpp"
#include "framework/gtk/navigation_policy.hpp"
#include "base/logging.hpp"
#include "runtime/runtime.hpp"

namespace murmo::framework::gtk {

namespace {

constexpr const char* kTarget = "murmo_lib::framework::gtk::window";
// The error of each query and action once `window_` is null. The object can outlive its widgets,
// because callers hold it by shared pointer.
constexpr const char* kGone = "the window has been closed";

// "index.html" and "/" both name the page; every window starts at app://localhost/<path>.
std::string start_uri(const std::string& url) {
    if (url.starts_with("/")) return "app://localhost" + url;
    return "app://localhost/" + url;
}

// Rounds to the nearest whole pixel, halves away from zero: 2.5 gives 3 and -2.5 gives -3. A plain
// cast would cut towards zero and make sizes one pixel short.
int to_int(double value) { return static_cast<int>(std::lround(value)); }

}  // namespace

// The match is exact, including case: "North" gives an edge, while "north" or an empty name gives
// nothing, and the caller has to handle that.
std::optional<ResizeEdge> resize_edge_from_name(std::string_view name) {
    static constexpr std::pair<std::string_view, ResizeEdge> kEdges[] = {
        {"North", ResizeEdge::North},         {"South", ResizeEdge::South},
        {"East", ResizeEdge::East},           {"West", ResizeEdge::West},
        {"NorthEast", ResizeEdge::NorthEast}, {"NorthWest", ResizeEdge::NorthWest},
        {"SouthEast", ResizeEdge::SouthEast}, {"SouthWest", ResizeEdge::SouthWest},
    };
    for (const auto& [text, edge] : kEdges) {
        if (text == name) return edge;
    }
    return std::nullopt;
}

// Keeps what the window manager needs to take over a drag: button, root coordinates and event
// time. The page asks for the drag in a later call, when the GDK event is gone, so the values are
// copied here. Fractions of the coordinates are cut off, so 101.7 becomes 101.
gboolean GtkHostWindow::remember_press(GtkWidget*, GdkEventButton* event, gpointer self) {
    static_cast<GtkHostWindow*>(self)->last_press_ = Press{
        event->button, static_cast<gint>(event->x_root), static_cast<gint>(event->y_root), event->time};
    // FALSE passes the press on, so the page still gets its click.
    return FALSE;
}

// Runs the work on the main thread and waits for its result, which is why the lambdas below may
// capture locals and arguments by reference. The return type is deduced, so this definition has to
// stand above its first use in the file.
template <class F>
auto GtkHostWindow::on_main(F&& work) const {
    return runtime::run_on_main_sync(std::forward<F>(work));
}

// Has to run on the main thread, as it makes widgets directly and not through `on_main`. The
// bridge is made before the view because the view takes the bridge's content manager at
// construction. `related` is null for the window that starts the shared web process.
GtkHostWindow::GtkHostWindow(GtkBackend& backend, const WindowConfig& config, WebKitWebView* related)
    : backend_(backend),
      label_(config.label),
      bridge_(std::make_unique<Bridge>(backend.app(), config.label)),
      resizable_(config.resizable),
      always_on_top_(config.always_on_top),
      on_all_workspaces_(config.visible_on_all_workspaces),
      shadow_(config.shadow) {
    // GTK itself holds the reference to a top-level window until `gtk_widget_destroy`, so
    // `window_` is a plain pointer that this class must not unref.
    window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    auto* window = GTK_WINDOW(window_);
    gtk_window_set_title(window, config.title.c_str());
    gtk_window_set_default_size(window, to_int(config.width), to_int(config.height));
    gtk_window_set_resizable(window, config.resizable);
    // A window that cannot be resized ignores its default size and takes the web view's
    // natural one; the size request pins it.
    if (!config.resizable) gtk_widget_set_size_request(window_, to_int(config.width), to_int(config.height));
    // A limit given for one direction only leaves the other at 1, in effect unlimited: a minimum
    // width of 400 alone becomes 400 by 1.
    if (config.min_width || config.min_height) {
        GdkGeometry geometry{};
        geometry.min_width = to_int(config.min_width.value_or(1));
        geometry.min_height = to_int(config.min_height.value_or(1));
        gtk_window_set_geometry_hints(window, nullptr, &geometry, GDK_HINT_MIN_SIZE);
    }
    if (config.center) gtk_window_set_position(window, GTK_WIN_POS_CENTER);
    // Both coordinates are needed; with only one of them the window is placed as if none were
    // given.
    if (config.x && config.y) gtk_window_move(window, to_int(*config.x), to_int(*config.y));
    gtk_window_set_decorated(window, config.decorations);
    gtk_window_set_keep_above(window, config.always_on_top);
    if (config.visible_on_all_workspaces) gtk_window_stick(window);
    gtk_window_set_skip_taskbar_hint(window, config.skip_taskbar);
    gtk_window_set_skip_pager_hint(window, config.skip_taskbar);
    gtk_window_set_focus_on_map(window, config.focus);
    // The visual has to be chosen before the window is realized, since it cannot change
    // afterwards. The screen may have no visual with alpha; the window then keeps the default one
    // and is not see-through.
    if (config.transparent) {
        if (auto* visual = gdk_screen_get_rgba_visual(gtk_widget_get_screen(window_))) {
            gtk_widget_set_visual(window_, visual);
        }
        // Stops GTK from painting the theme's background, which would cover what lies below.
        gtk_widget_set_app_paintable(window_, TRUE);
    }

    // A related view takes over the web context and the web process of the view it is given, so no
    // context is passed in that case. Both properties can only be set while the view is
    // constructed.
    if (related) {
        view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", related, "user-content-manager",
                                             bridge_->content_manager(), nullptr));
    } else {
        view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", backend.shared_context(),
                                             "user-content-manager", bridge_->content_manager(), nullptr));
    }
    auto* settings = webkit_web_view_get_settings(view_);
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
    webkit_settings_set_enable_developer_extras(settings, FALSE);
    if (config.transparent) {
        // The view paints an opaque background of its own, so a transparent window needs this as
        // well as the visual above.
        GdkRGBA clear{0, 0, 0, 0};
        webkit_web_view_set_background_color(view_, &clear);
    }
    gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
    // Only the view is shown here. The window stays hidden until it is asked for, and then appears
    // with its content already in place.
    gtk_widget_show(GTK_WIDGET(view_));

    // Closing from the window manager hides: the page and its subscriptions stay alive.
    g_signal_connect(window_, "delete-event", G_CALLBACK(gtk_widget_hide_on_delete), nullptr);
    // Reached when the widget is destroyed by `close` or by GTK itself. The destructor disconnects
    // this handler first and does not come through here.
    g_signal_connect(window_, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer self) {
                         static_cast<GtkHostWindow*>(self)->forget_widgets();
                     }),
                     this);
    // The input shape belongs to the GDK window, which exists only from this point on. A
    // `set_ignore_cursor_events` made earlier was only remembered and takes effect now.
    g_signal_connect(window_, "realize", G_CALLBACK(+[](GtkWidget*, gpointer self) {
                         static_cast<GtkHostWindow*>(self)->apply_input_shape();
                     }),
                     this);
    g_signal_connect(view_, "button-press-event", G_CALLBACK(remember_press), this);
    // The application hears what takes the keyboard or the page away from the window: what
    // a page set up for as long as it has them (a pause of the global shortcuts) ends there.
    g_signal_connect(window_, "notify::is-active", G_CALLBACK(+[](GObject* window, GParamSpec*, gpointer self) {
                         // The property changes in both directions; gaining the focus is not
                         // reported.
                         if (!gtk_window_is_active(GTK_WINDOW(window))) {
                             static_cast<GtkHostWindow*>(self)->report(WindowChange::FocusLost);
                         }
                     }),
                     this);
    g_signal_connect(window_, "hide", G_CALLBACK(+[](GtkWidget*, gpointer self) {
                         static_cast<GtkHostWindow*>(self)->report(WindowChange::Hidden);
                     }),
                     this);
    g_signal_connect(view_, "web-process-terminated",
                     G_CALLBACK(+[](WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer self) {
                         auto* host = static_cast<GtkHostWindow*>(self);
                         murmo::log::warn(kTarget, "the page of window {} ended ({})", host->label_,
                                          static_cast<int>(reason));
                         // Counted before anything else reacts: `restart_stalled_page` compares
                         // this number to learn whether its request really ended a process.
                         ++host->page_endings_;
                         host->report(WindowChange::PageGone);
                         // A process that ends before the page's load has finished counts as a
                         // failed start, unless this window ended it to start again.
                         if (host->load_watch_ && host->load_watch_->watching() && !host->restarting_) {
                             ++host->failed_starts_;
                         }
                         host->load_again();
                     }),
                     this);
    g_signal_connect(view_, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer self) {
                         auto* host = static_cast<GtkHostWindow*>(self);
                         if (event == WEBKIT_LOAD_STARTED) {
                             // A new load also replaces the page, on a reload or a navigation, so
                             // whatever the old page had set up ends here as well as on a crash.
                             host->report(WindowChange::PageGone);
                             // Once the tries are used up the watch is not started again, or a
                             // page already given up would be restarted over and over.
                             if (host->load_watch_ && host->failed_starts_ < kStartTries) host->load_watch_->load_begun();
                         }
                         if (event == WEBKIT_LOAD_COMMITTED) {
                             // From the first commit on there is a document to reload;
                             // `load_again` uses this to choose between a reload and the start
                             // address.
                             host->had_document_ = true;
                             if (host->first_paint_) host->first_paint_->document_changed();
                         }
                         if (event == WEBKIT_LOAD_FINISHED) {
                             if (host->load_watch_) host->load_watch_->load_settled();
                             // Only a finished load clears the count, so the limit applies to
                             // failures in a row and not to the whole life of the window.
                             host->failed_starts_ = 0;
                             murmo::log::debug(kTarget, "page of window {} loaded", host->label_);
                         }
                     }),
                     this);
    // Connected before any load begins, so that the very first navigation already passes through
    // these handlers and the bridge.
    connect_navigation_policy(view_, backend_);
    connect_media_permissions(view_);
    bridge_->attach(view_);

    first_paint_ = std::make_unique<FirstPaintWait>(window_, view_, label_);
    load_watch_ = std::make_unique<PageLoadWatch>(label_, PageLoadWatch::kDefaultLimit, [this] { restart_stalled_page(); });
    // Connected after `first_paint_` is made. Handlers run in the order they were connected, so
    // the application hears of the hiding before the wait is cancelled.
    g_signal_connect(window_, "hide", G_CALLBACK(+[](GtkWidget*, gpointer self) {
                         auto* host = static_cast<GtkHostWindow*>(self);
                         if (host->first_paint_) host->first_paint_->cancel();
                     }),
                     this);

    start_uri_ = start_uri(config.url);
    // The window may be asked for before its page has begun to load, as the backend calls
    // `start_loading` only after this constructor returns.
    if (config.visible) first_paint_->show();
}

// Starts the page once. A second call does nothing and drops its callback, and so does a call
// after the window was closed, which can happen to a page the backend held back.
void GtkHostWindow::start_loading(std::function<void()> on_first_call) {
    if (!view_ || loading_started_) return;
    loading_started_ = true;
    // Registered before the load, so that a page calling early is not missed.
    if (on_first_call) bridge_->on_first_call(std::move(on_first_call));
    webkit_web_view_load_uri(view_, start_uri_.c_str());
    load_watch_->load_begun();
}

// Brings the page back after its process ended or after a restart that had no process to end.
// Several requests in one turn of the main loop lead to a single load.
void GtkHostWindow::load_again() {
    // A page still held back loads when its turn comes.
    if (!view_ || !loading_started_) return;
    if (failed_starts_ >= kStartTries) {
        load_watch_->load_settled();
        // The count goes one past the limit so that the message is not repeated: the call that
        // finds exactly `kStartTries` logs, and later ones find a larger number and only settle
        // the watch.
        if (failed_starts_ == kStartTries) {
            ++failed_starts_;  // said once
            murmo::log::error(kTarget, "the page of window {} did not come up in {} tries; it is left as it is", label_,
                              kStartTries);
        }
        return;
    }
    // The wait starts now, in the same turn as the ending or the restart that called for it,
    // so that no other window's limit passes for the same process meanwhile. The load itself
    // is asked for once WebKit has finished with the ended process.
    load_watch_->load_begun();
    if (again_source_ != 0) return;
    again_source_ = g_idle_add(+[](gpointer self) -> gboolean {
        auto* host = static_cast<GtkHostWindow*>(self);
        // Cleared first, because GLib drops the source when this returns. An old id left here
        // would block the next request and be removed a second time on destruction.
        host->again_source_ = 0;
        if (!host->view_) return G_SOURCE_REMOVE;
        // A crash after navigation should bring back the page the user was on, which a reload
        // does. Before the first commit there is nothing to reload.
        if (host->had_document_) {
            webkit_web_view_reload(host->view_);
        } else {
            webkit_web_view_load_uri(host->view_, host->start_uri_.c_str());
        }
        return G_SOURCE_REMOVE;
    }, this);
}

// Called by `load_watch_` when a load takes too long. The stall counts as one failed start of this
// window.
void GtkHostWindow::restart_stalled_page() {
    if (!view_) return;
    ++failed_starts_;
    // The address is null while the view has none. The state is logged before the process is
    // ended, because ending it changes these values.
    const char* uri = webkit_web_view_get_uri(view_);
    murmo::log::warn(kTarget, "window {} before its restart: loading {}, progress {:.2f}, address {}, web process responsive {}",
                     label_, webkit_web_view_is_loading(view_) != FALSE,
                     webkit_web_view_get_estimated_load_progress(view_), uri ? uri : "none",
                     webkit_web_view_get_is_web_process_responsive(view_) != FALSE);
    // Ending the web process ends every page it holds; each loads again from its own signal.
    // Without a process to end there is no signal, and this page asks for its load itself.
    auto endings = page_endings_;
    // The signal is expected during the terminate call. The flag keeps its handler from counting
    // this stall a second time. It belongs to this window alone: other windows in the same process
    // that were still loading do count a failed start.
    restarting_ = true;
    webkit_web_view_terminate_web_process(view_);
    restarting_ = false;
    // If `page_endings_` was 4 and is now 5, the signal handler has already called `load_again`.
    // If it is still 4, no process ended and nobody else will ask for the load.
    if (page_endings_ == endings) load_again();
}

// Does nothing if the widgets are already gone, since `forget_widgets` has then done the same
// clean-up.
GtkHostWindow::~GtkHostWindow() {
    if (!window_) return;
    if (!runtime::is_main_thread()) {
        // GTK objects belong to the main thread; a window dropped elsewhere is left to the
        // end of the process.
        murmo::log::warn(kTarget, "window {} released off the main thread", label_);
        return;
    }
    // Comes before the destroy call below, whose "hide" and "destroy" signals would otherwise call
    // into an object that is being taken apart and report it to the application.
    g_signal_handlers_disconnect_by_data(window_, this);
    g_signal_handlers_disconnect_by_data(view_, this);
    bridge_->detach();
    // Released while the widgets still exist, since `first_paint_` was given pointers to both of
    // them.
    first_paint_.reset();
    load_watch_.reset();
    // The idle callback holds a bare `this` and would run on a deleted object if it stayed queued.
    if (again_source_ != 0) g_source_remove(std::exchange(again_source_, 0));
    gtk_widget_destroy(window_);
    window_ = nullptr;
    view_ = nullptr;
}

// The other way to the end: the widgets go first and the object lives on for as long as someone
// holds it, answering with `kGone`.
void GtkHostWindow::forget_widgets() {
    if (!window_) return;
    // The application may drop this object as a result; nothing of GTK may call back into it.
    g_signal_handlers_disconnect_by_data(window_, this);
    g_signal_handlers_disconnect_by_data(view_, this);
    bridge_->detach();
    first_paint_.reset();
    load_watch_.reset();
    if (again_source_ != 0) g_source_remove(std::exchange(again_source_, 0));
    window_ = nullptr;
    view_ = nullptr;
    // Has to stay last. The backend and the application drop the window in this call, so no member
    // may be used after it.
    backend_.window_destroyed(label_);
}

void GtkHostWindow::report(WindowChange change) { backend_.app().window_changed(label_, change); }

// Logical to physical factor, a whole number in GTK 3. It is read afresh each time, because it can
// change when the window moves to another monitor.
double GtkHostWindow::scale() const { return window_ ? gtk_widget_get_scale_factor(window_) : 1.0; }

// Safe to call at any time: without a GDK window it leaves the work to the "realize" handler,
// which calls it again.
void GtkHostWindow::apply_input_shape() {
    if (!window_) return;
    auto* gdk_window = gtk_widget_get_window(window_);
    if (!gdk_window) return;
    if (ignore_cursor_events_) {
        // An empty input shape lets every click through to what lies below.
        cairo_region_t* empty = cairo_region_create();
        gdk_window_input_shape_combine_region(gdk_window, empty, 0, 0);
        cairo_region_destroy(empty);
    } else {
        // A null region, unlike an empty one, removes the shape, and the whole window takes clicks
        // again.
        gdk_window_input_shape_combine_region(gdk_window, nullptr, 0, 0);
    }
}

// GDK gives the geometry in logical pixels, and the result is physical: an area at 1920,0 of 1280
// by 720 with factor 2 becomes 3840,0 and 2560 by 1440. No monitor gives an empty result, not an
// error.
std::optional<Monitor> GtkHostWindow::describe_monitor(GdkMonitor* monitor) const {
    if (!monitor) return std::nullopt;
    GdkRectangle area{};
    gdk_monitor_get_geometry(monitor, &area);
    int factor = gdk_monitor_get_scale_factor(monitor);
    const char* model = gdk_monitor_get_model(monitor);
    return Monitor{model ? model : "",
                   {area.x * factor, area.y * factor},
                   {static_cast<std::uint32_t>(area.width * factor), static_cast<std::uint32_t>(area.height * factor)},
                   static_cast<double>(factor)};
}

// An event for a window already closed is dropped silently, as its sender has no use for an error.
void GtkHostWindow::dispatch_event(const std::string& event, const std::string& payload_json) {
    if (window_) bridge_->dispatch_event(event, payload_json);
}

// --- queries ----------------------------------------------------------------------------

WindowResult<bool> GtkHostWindow::is_visible() const {
    return on_main([&]() -> WindowResult<bool> {
        // Tested inside the lambda and not before it, because the window can be closed on the main
        // thread while the call is on its way there.
        if (!window_) return std::unexpected(kGone);
        return static_cast<bool>(gtk_widget_get_visible(window_));
    });
}

WindowResult<bool> GtkHostWindow::is_minimized() const {
    return on_main([&]() -> WindowResult<bool> {
        if (!window_) return std::unexpected(kGone);
        auto* gdk_window = gtk_widget_get_window(window_);
        // A window that was never realized has no GDK window and counts as not minimized.
        return gdk_window && (gdk_window_get_state(gdk_window) & GDK_WINDOW_STATE_ICONIFIED) != 0;
    });
}

WindowResult<bool> GtkHostWindow::is_maximized() const {
    return on_main([&]() -> WindowResult<bool> {
        if (!window_) return std::unexpected(kGone);
        return static_cast<bool>(gtk_window_is_maximized(GTK_WINDOW(window_)));
    });
}

WindowResult<bool> GtkHostWindow::is_focused() const {
    return on_main([&]() -> WindowResult<bool> {
        if (!window_) return std::unexpected(kGone);
        return static_cast<bool>(gtk_window_is_active(GTK_WINDOW(window_)));
    });
}

WindowResult<bool> GtkHostWindow::is_resizable() const {
    return on_main([&]() -> WindowResult<bool> {
        if (!window_) return std::unexpected(kGone);
        return static_cast<bool>(gtk_window_get_resizable(GTK_WINDOW(window_)));
    });
}

WindowResult<bool> GtkHostWindow::is_decorated() const {
    return on_main([&]() -> WindowResult<bool> {
        if (!window_) return std::unexpected(kGone);
        return static_cast<bool>(gtk_window_get_decorated(GTK_WINDOW(window_)));
    });
}

WindowResult<bool> GtkHostWindow::is_always_on_top() const {
    return on_main([&]() -> WindowResult<bool> {
        if (!window_) return std::unexpected(kGone);
        // Answers with what was last asked for; the window manager is free not to follow it.
        return always_on_top_;
    });
}

WindowResult<std::string> GtkHostWindow::title() const {
    return on_main([&]() -> WindowResult<std::string> {
        if (!window_) return std::unexpected(kGone);
        const char* text = gtk_window_get_title(GTK_WINDOW(window_));
        return std::string(text ? text : "");
    });
}

WindowResult<PhysicalSize> GtkHostWindow::inner_size() const {
    return on_main([&]() -> WindowResult<PhysicalSize> {
        if (!window_) return std::unexpected(kGone);
        int width = 0;
        int height = 0;
        // The size without the window manager's frame. A window of 800 by 600 at factor 2 is
        // reported as 1600 by 1200.
        gtk_window_get_size(GTK_WINDOW(window_), &width, &height);
        auto factor = scale();
        return PhysicalSize{static_cast<std::uint32_t>(std::lround(width * factor)),
                            static_cast<std::uint32_t>(std::lround(height * factor))};
    });
}

WindowResult<PhysicalSize> GtkHostWindow::outer_size() const {
    return on_main([&]() -> WindowResult<PhysicalSize> {
        if (!window_) return std::unexpected(kGone);
        auto factor = scale();
        // The frame is known only while the window is on screen. A hidden one falls back to its
        // size without a frame, so the same window can report a smaller outer size when hidden.
        if (auto* gdk_window = gtk_widget_get_window(window_); gdk_window && gtk_widget_get_visible(window_)) {
            GdkRectangle frame{};
            gdk_window_get_frame_extents(gdk_window, &frame);
            return PhysicalSize{static_cast<std::uint32_t>(std::lround(frame.width * factor)),
                                static_cast<std::uint32_t>(std::lround(frame.height * factor))};
        }
        int width = 0;
        int height = 0;
        gtk_window_get_size(GTK_WINDOW(window_), &width, &height);
        return PhysicalSize{static_cast<std::uint32_t>(std::lround(width * factor)),
                            static_cast<std::uint32_t>(std::lround(height * factor))};
    });
}

WindowResult<PhysicalPosition> GtkHostWindow::inner_position() const {
    return on_main([&]() -> WindowResult<PhysicalPosition> {
        if (!window_) return std::unexpected(kGone);
        int x = 0;
        int y = 0;
        // On screen, the origin is where the content begins, inside the frame. While hidden there
        // is no such place yet and the position GTK holds for the window is used.
        if (auto* gdk_window = gtk_widget_get_window(window_); gdk_window && gtk_widget_get_visible(window_)) {
            gdk_window_get_origin(gdk_window, &x, &y);
        } else {
            gtk_window_get_position(GTK_WINDOW(window_), &x, &y);
        }
        auto factor = scale();
        return PhysicalPosition{static_cast<std::int32_t>(std::lround(x * factor)),
                                static_cast<std::int32_t>(std::lround(y * factor))};
    });
}

WindowResult<PhysicalPosition> GtkHostWindow::outer_position() const {
    return on_main([&]() -> WindowResult<PhysicalPosition> {
        if (!window_) return std::unexpected(kGone);
        int x = 0;
        int y = 0;
        // With the default gravity this is the corner of the frame, so it differs from
        // `inner_position` by the title bar and border when the window has them.
        gtk_window_get_position(GTK_WINDOW(window_), &x, &y);
        auto factor = scale();
        return PhysicalPosition{static_cast<std::int32_t>(std::lround(x * factor)),
                                static_cast<std::int32_t>(std::lround(y * factor))};
    });
}

WindowResult<double> GtkHostWindow::scale_factor() const {
    return on_main([&]() -> WindowResult<double> {
        if (!window_) return std::unexpected(kGone);
        return scale();
    });
}

WindowResult<std::optional<Monitor>> GtkHostWindow::primary_monitor() const {
    return on_main([&]() -> WindowResult<std::optional<Monitor>> {
        if (!window_) return std::unexpected(kGone);
        auto* display = gtk_widget_get_display(window_);
        auto* monitor = gdk_display_get_primary_monitor(display);
        // X11 setups without a monitor marked as primary are common, so the first one stands in.
        // The result is empty only when there is no monitor at all.
        if (!monitor && gdk_display_get_n_monitors(display) > 0) monitor = gdk_display_get_monitor(display, 0);
        return describe_monitor(monitor);
    });
}

WindowResult<std::optional<Monitor>> GtkHostWindow::current_monitor() const {
    return on_main([&]() -> WindowResult<std::optional<Monitor>> {
        if (!window_) return std::unexpected(kGone);
        auto* display = gtk_widget_get_display(window_);
        GdkMonitor* monitor = nullptr;
        if (auto* gdk_window = gtk_widget_get_window(window_)) {
            monitor = gdk_display_get_monitor_at_window(display, gdk_window);
        } else {
            // Before the window is realized, its planned position decides which monitor counts as
            // the current one.
            int x = 0;
            int y = 0;
            gtk_window_get_position(GTK_WINDOW(window_), &x, &y);
            monitor = gdk_display_get_monitor_at_point(display, x, y);
        }
        return describe_monitor(monitor);
    });
}

// --- actions ----------------------------------------------------------------------------

WindowResult<void> GtkHostWindow::show() {
    return on_main([&]() -> WindowResult<void> {
        if (!window_) return std::unexpected(kGone);
        // Goes through `first_paint_` and not straight to GTK, so every request to show is handled
        // in one place.
        first_paint_->show();
        // Window managers often choose the place of a newly shown window themselves and ignore an
        // earlier move, so it is repeated here. Taking the value out means that a later show does
        // not undo a move made by the user in between.
        if (auto position = std::exchange(position_while_hidden_, std::nullopt)) {
            gtk_window_move(GTK_WINDOW(window_), position->first, position->second);
        }
        return {};
    });
}

WindowResult<void> GtkHostWindow::hide() {
    return on_main([&]() -> WindowResult<void> {
        if (!window_) return std::unexpected(kGone);
        // The "hide" handlers from the constructor do the rest, including the report to the
        // application.
        gtk_widget_hide(window_);
        return {};
    });
}

WindowResult<void> GtkHostWindow::set_focus() {
    return on_main([&]() -> WindowResult<void> {
        if (!window_) return std::unexpected(kGone);
        first_paint_->show();
        // Raises the window and asks for the keyboard; the window manager may decline, so success
        // here does not mean that `is_focused` turns true.
        gtk_window_present(GTK_WINDOW(window_));
        return {};
    });
}

WindowResult<void> GtkHostWindow::unminimize() {
    return on_main([&]() -> WindowResult<void> {
        if (!window_) return std::unexpected(kGone);
        // A request to the window manager, which answers later: `is_minimized` can still give the
        // old state right after this returns.
        gtk_window_deiconify(GTK_WINDOW(window_));
        return {};
    });
}

WindowResult<void> GtkHostWindow::minimize() {
    return on_main([&]() -> WindowResult<void> {
        if (!window_) return std::unexpected(kGone);
        gtk_window_iconify(GTK_WINDOW(window_));
        return {};
    });
}

WindowResult<void> GtkHostWindow::toggle_maximize() {
    return on_main([&]() -> WindowResult<void> {
        if (!window_) return std::unexpected(kGone);
        // Decides by the state GTK last heard from the window manager, so a second toggle made
        // before the answer arrives may repeat the first instead of undoing it.
        if (gtk_window_is_maximized(GTK_WINDOW(window_))) {
            gtk_window_unmaximize(GTK_WINDOW(window_));
        } else {
            gtk_window_maximize(GTK_WINDOW(window_));
        }
        return {};
    });
}

WindowResult<void> GtkHostWindow::close() {
    return on_main([&]() -> WindowResult<void> {
        // A second close finds `window_` null and gets the error.
        if (!window_) return std::unexpected(kGone);
        // Destroying runs forget_widgets through "destroy", which also drops the window
        // from the application.
        gtk_widget_destroy(window_);
        return {};
    });
}

WindowResult<void> GtkHostWindow::set_size(LogicalSize size) {
    return on_main([&]() -> WindowResult<void> {
        if (!window_) return std::unexpected(kGone);
        int width = to_int(size.width);
        int height = to_int(size.height);
        // Tested after rounding, because GTK takes only whole positive sizes: 0.4 becomes 0 and is
        // refused, while 0.5 becomes 1 and passes.
        if (width <= 0 || height <= 0) return std::unexpected("the size must be positive");
        // A fixed window follows its size request and not the resize below, so the pin from the
        // constructor has to move along.
        if (!resizable_) gtk_widget_set_size_request(window_, width, height);
        gtk_window_resize(GTK_WINDOW(window_), width, height);
        return {};
    });
}

// Takes physical pixels, unlike `set_size`, and divides them for GTK: 300 at factor 2 moves to
// 150, and 101 gives 50.5, rounded to 51.
WindowResult<void> GtkHostWindow::set_position(PhysicalPosition position) {
    return on_main([&]() -> WindowResult<void> {
        if (!window_) return std::unexpected(kGone);
        auto factor = scale();
        int x = to_int(position.x / factor);
        int y = to_int(position.y / factor);
        gtk_window_move(GTK_WINDOW(window_), x, y);
        // Kept in logical pixels, ready for the move that `show` repeats. Only the latest position
        // set while hidden counts.
        if (!gtk_widget_get_visible(window_)) position_while_hidden_ = std::make_pair(x, y);
        return {};
    });
}

WindowResult<void> GtkHostWindow::center() {
    return on_main([&]() -> WindowResult<void> {
        if (!window_) return std::unexpected(kGone);
        auto* display = gtk_widget_get_display(window_);
        GdkMonitor* monitor = nullptr;
        // The window's own monitor comes first, so centring does not throw it onto another screen;
        // the primary and then the first one are used if it has none.
        if (auto* gdk_window = gtk_widget_get_window(window_)) {
            monitor = gdk_display_get_monitor_at_window(display, gdk_window);
        }
        if (!monitor) monitor = gdk_display_get_primary_monitor(display);
        if (!monitor && gdk_display_get_n_monitors(display) > 0) monitor = gdk_display_get_monitor(display, 0);
        if (!monitor) return std::unexpected("no monitor");
        GdkRectangle area{};
        // The work area leaves out panels and docks, so the window is centred in the space that is
        // really free.
        gdk_monitor_get_workarea(monitor, &area);
        int width = 0;
        int height = 0;
        gtk_window_get_size(GTK_WINDOW(window_), &width, &height);
        // All values are logical, so no factor is applied. A width of 800 in an area of 1920
        // starting at 0 gives x = 560; a window wider than the area, say 2000, gives -40 and
        // sticks out equally on both sides.
        gtk_window_move(GTK_WINDOW(window_), area.x + (area.width - width) / 2, area.y + (area.height - height) / 2);
        return {};
    });
}

WindowResult<void> GtkHostWindow::set_ignore_cursor_events(bool ignore) {
    return on_main([&]() -> WindowResult<void> {
        if (!window_) return std::unexpected(kGone);
        // Stored before it is applied, since `apply_input_shape` reads the field, now or when the
        // window is realized.
        ignore_cursor_events_ = ignore;
        apply_input_shape();
        return {};
    });
}

WindowResult<void> GtkHostWindow::set_focusable(bool focusable) {
    return on_main([&]() -> WindowResult<void> {
        if (!window_) return std::unexpected(kGone);
        gtk_window_set_accept_focus(GTK_WINDOW(window_), focusable);
        return {};
    });
}

WindowResult<void> GtkHostWindow::set_always_on_top(bool on_top) {
    return on_main([&]() -> WindowResult<void> {
        if (!window_) return std::unexpected(kGone);
        always_on_top_ = on_top;
        gtk_window_set_keep_above(GTK_WINDOW(window_), on_top);
        return {};
    });
}

WindowResult<void> GtkHostWindow::set_visible_on_all_workspaces(bool on_all) {
    return on_main([&]() -> WindowResult<void> {
        if (!window_) return std::unexpected(kGone);
        on_all_workspaces_ = on_all;
        if (on_all) {
            gtk_window_stick(GTK_WINDOW(window_));
        } else {
            gtk_window_unstick(GTK_WINDOW(window_));
        }
        return {};
    });
}

WindowResult<void> GtkHostWindow::set_shadow(bool shadow) {
    // X11 windows without decorations draw no shadow; the setting is only remembered.
    return on_main([&]() -> WindowResult<void> {
        if (!window_) return std::unexpected(kGone);
        shadow_ = shadow;
        return {};
    });
}

WindowResult<void> GtkHostWindow::set_title(const std::string& title) {
    return on_main([&]() -> WindowResult<void> {
        if (!window_) return std::unexpected(kGone);
        gtk_window_set_title(GTK_WINDOW(window_), title.c_str());
        return {};
    });
}

WindowResult<void> GtkHostWindow::set_resizable(bool resizable) {
    return on_main([&]() -> WindowResult<void> {
        if (!window_) return std::unexpected(kGone);
        resizable_ = resizable;
        // Lifting the pin with -1, -1 lets the user make the window smaller again. In the other
        // direction the current size is pinned before resizing is turned off, or the window would
        // jump to the natural size of the view.
        if (resizable) {
            gtk_widget_set_size_request(window_, -1, -1);
        } else {
            int width = 0;
            int height = 0;
            gtk_window_get_size(GTK_WINDOW(window_), &width, &height);
            gtk_widget_set_size_request(window_, width, height);
        }
        gtk_window_set_resizable(GTK_WINDOW(window_), resizable);
        return {};
    });
}

WindowResult<void> GtkHostWindow::set_transparent_background() {
    return on_main([&]() -> WindowResult<void> {
        if (!window_) return std::unexpected(kGone);
        // The window already has an alpha visual when its record says transparent; the page's
        // own background then shows whatever lies below.
        GdkRGBA clear{0, 0, 0, 0};
        webkit_web_view_set_background_color(view_, &clear);
        // Needed as in the constructor, for a window that was not configured as transparent.
        gtk_widget_set_app_paintable(window_, TRUE);
        return {};
    });
}

WindowResult<void> GtkHostWindow::start_dragging() {
    return on_main([&]() -> WindowResult<void> {
        if (!window_) return std::unexpected(kGone);
        // Without a remembered press there is no button, place or time to give the window manager,
        // for example when a page calls this before any click.
        if (!last_press_) return std::unexpected("no mouse button is pressed on the window");
        // Hands the move over to the window manager, which follows the pointer from here on. The
        // call returns at once and not when the drag ends.
        gtk_window_begin_move_drag(GTK_WINDOW(window_), static_cast<gint>(last_press_->button), last_press_->x_root,
                                   last_press_->y_root, last_press_->time);
        return {};
    });
}

WindowResult<void> GtkHostWindow::start_resize_dragging(ResizeEdge edge) {
    return on_main([&]() -> WindowResult<void> {
        if (!window_) return std::unexpected(kGone);
        if (!last_press_) return std::unexpected("no mouse button is pressed on the window");
        // The switch names all eight edges; the starting value only keeps the variable defined for
        // a number outside the enumeration.
        GdkWindowEdge gdk_edge = GDK_WINDOW_EDGE_SOUTH_EAST;
        switch (edge) {
            case ResizeEdge::North: gdk_edge = GDK_WINDOW_EDGE_NORTH; break;
            case ResizeEdge::South: gdk_edge = GDK_WINDOW_EDGE_SOUTH; break;
            case ResizeEdge::East: gdk_edge = GDK_WINDOW_EDGE_EAST; break;
            case ResizeEdge::West: gdk_edge = GDK_WINDOW_EDGE_WEST; break;
            case ResizeEdge::NorthEast: gdk_edge = GDK_WINDOW_EDGE_NORTH_EAST; break;
            case ResizeEdge::NorthWest: gdk_edge = GDK_WINDOW_EDGE_NORTH_WEST; break;
            case ResizeEdge::SouthEast: gdk_edge = GDK_WINDOW_EDGE_SOUTH_EAST; break;
            case ResizeEdge::SouthWest: gdk_edge = GDK_WINDOW_EDGE_SOUTH_WEST; break;
        }
        gtk_window_begin_resize_drag(GTK_WINDOW(window_), gdk_edge, static_cast<gint>(last_press_->button),
                                     last_press_->x_root, last_press_->y_root, last_press_->time);
        return {};
    });
}

}  // namespace murmo::framework::gtk
