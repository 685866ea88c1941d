#pragma once
// A window of the application on GTK: a GtkWindow holding one WebKit web view that shows the
// application's page. Every operation runs on the main thread (callers on other threads
// wait for it).

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <memory>
#include <optional>
#include <string>

#include "framework/window.hpp"
#include "framework/window_config.hpp"
#include "framework/gtk/bridge.hpp"
#include "framework/gtk/first_paint.hpp"
#include "framework/gtk/page_load_watch.hpp"

namespace murmo::framework::gtk {

class GtkBackend;

enum class ResizeEdge { North, South, East, West, NorthEast, NorthWest, SouthEast, SouthWest };
std::optional<ResizeEdge> resize_edge_from_name(std::string_view name);

class GtkHostWindow : public Window {
public:
    // Builds the window (hidden unless the record says visible) and starts loading its page.
    // `related` shares its web process; null for the first window, which gets the context.
    GtkHostWindow(GtkBackend& backend, const WindowConfig& config, WebKitWebView* related);
    ~GtkHostWindow() override;
    GtkHostWindow(const GtkHostWindow&) = delete;
    GtkHostWindow& operator=(const GtkHostWindow&) = delete;

    const std::string& label() const override { return label_; }

    WindowResult<bool> is_visible() const override;
    WindowResult<bool> is_minimized() const override;
    WindowResult<bool> is_focused() const override;
    WindowResult<PhysicalSize> outer_size() const override;
    WindowResult<PhysicalPosition> outer_position() const override;
    WindowResult<double> scale_factor() const override;
    WindowResult<std::optional<Monitor>> primary_monitor() const override;
    WindowResult<std::optional<Monitor>> current_monitor() const override;

    WindowResult<void> show() override;
    WindowResult<void> hide() override;
    WindowResult<void> set_focus() override;
    WindowResult<void> unminimize() override;
    WindowResult<void> minimize() override;
    WindowResult<void> close() override;
    WindowResult<void> set_size(LogicalSize size) override;
    WindowResult<void> set_position(PhysicalPosition position) override;
    WindowResult<void> center() override;
    WindowResult<void> set_ignore_cursor_events(bool ignore) override;
    WindowResult<void> set_focusable(bool focusable) override;
    WindowResult<void> set_always_on_top(bool on_top) override;
    WindowResult<void> set_visible_on_all_workspaces(bool on_all) override;
    WindowResult<void> set_shadow(bool shadow) override;
    WindowResult<void> set_title(const std::string& title) override;
    WindowResult<void> start_dragging() override;
    WindowResult<void> set_transparent_background() override;

    // What the framework's window commands need beyond the common interface.
    WindowResult<void> toggle_maximize();
    WindowResult<void> set_resizable(bool resizable);
    WindowResult<void> start_resize_dragging(ResizeEdge edge);
    WindowResult<bool> is_maximized() const;
    WindowResult<bool> is_resizable() const;
    WindowResult<bool> is_decorated() const;
    WindowResult<bool> is_always_on_top() const;
    WindowResult<std::string> title() const;
    WindowResult<PhysicalSize> inner_size() const;
    WindowResult<PhysicalPosition> inner_position() const;

    // Starts loading the page (main thread; once). `on_first_call` runs when the page first
    // calls the application.
    void start_loading(std::function<void()> on_first_call = nullptr);

    // Hands an event to the page (main thread); payload_json is the payload as JSON text.
    void dispatch_event(const std::string& event, const std::string& payload_json);

    // Main thread only.
    GtkWidget* gtk_window() const { return window_; }
    WebKitWebView* web_view() const { return view_; }
    const Bridge& bridge() const { return *bridge_; }
    bool alive() const { return window_ != nullptr; }
    bool ignores_cursor_events() const { return ignore_cursor_events_; }
    // Shown and on the screen: not hidden, and no longer kept off it for its page's first frame.
    bool on_screen() const { return window_ && gtk_widget_get_visible(window_) && !first_paint_->waiting(); }
    bool visible_on_all_workspaces() const { return on_all_workspaces_; }
    // How many shows of the window came on the screen by the time limit, before its page painted.
    unsigned shown_unpainted() const { return first_paint_ ? first_paint_->shown_unpainted() : 0; }

private:
    template <class F>
    auto on_main(F&& work) const;

    void apply_input_shape();
    static gboolean remember_press(GtkWidget*, GdkEventButton* event, gpointer self);
    void forget_widgets();
    void report(WindowChange change);
    // Loads the page again after its web process ended or its load stalled: the document it
    // had, or the start page if it never had one (a reload then does nothing).
    void load_again();
    void restart_stalled_page();
    double scale() const;
    std::optional<Monitor> describe_monitor(GdkMonitor* monitor) const;

    GtkBackend& backend_;
    std::string label_;
    GtkWidget* window_ = nullptr;
    WebKitWebView* view_ = nullptr;
    std::unique_ptr<Bridge> bridge_;
    std::string start_uri_;
    bool loading_started_ = false;
    bool had_document_ = false;
    // Counts the ends of the page's web process, so a restart can tell whether one came.
    unsigned page_endings_ = 0;
    std::unique_ptr<PageLoadWatch> load_watch_;
    // Starts of the page in a row that did not finish loading: a load past the watch's limit,
    // or a web process that ended during the load. After kStartTries the page is left as it is
    // rather than its web process started again and again.
    static constexpr int kStartTries = 3;
    int failed_starts_ = 0;
    bool restarting_ = false;
    // The load asked for after the web process ended, on the next turn of the main loop.
    guint again_source_ = 0;
    bool resizable_ = true;
    bool always_on_top_ = false;
    bool on_all_workspaces_ = false;
    bool ignore_cursor_events_ = false;
    bool shadow_ = true;
    // Where the page asked the hidden window to go. GTK can drop a move made while a window
    // that was shown before is hidden, so show() makes it again once the window is mapped.
    std::optional<std::pair<int, int>> position_while_hidden_;
    // Shows the window once its page has painted (main thread).
    std::unique_ptr<FirstPaintWait> first_paint_;
    // The last mouse press in the page: dragging the window needs its button, place and time.
    struct Press {
        guint button;
        gint x_root;
        gint y_root;
        guint32 time;
    };
    std::optional<Press> last_press_;
};

}  // namespace murmo::framework::gtk
