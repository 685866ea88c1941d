#pragma once
// A window of the application as the commands see it. Backends implement it; every
// operation may fail with a text (a window that is gone, a display that refuses).

#include <cstdint>
#include <expected>
#include <optional>
#include <string>

namespace murmo::framework {

template <class T>
using WindowResult = std::expected<T, std::string>;

struct PhysicalPosition {
    std::int32_t x = 0;
    std::int32_t y = 0;
    bool operator==(const PhysicalPosition&) const = default;
};

struct PhysicalSize {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    bool operator==(const PhysicalSize&) const = default;
};

struct LogicalSize {
    double width = 0;
    double height = 0;
    bool operator==(const LogicalSize&) const = default;
};

struct Monitor {
    std::string name;
    PhysicalPosition position;
    PhysicalSize size;
    double scale_factor = 1.0;
};

// What takes the keyboard or the page away from a window, as the backend reports it.
enum class WindowChange {
    FocusLost,  // another window or program has the keyboard now
    Hidden,
    Closed,
    PageGone,   // the page reloads, navigates away or its web process ended
};

class Window {
public:
    virtual ~Window() = default;

    virtual const std::string& label() const = 0;

    virtual WindowResult<bool> is_visible() const = 0;
    virtual WindowResult<bool> is_minimized() const = 0;
    virtual WindowResult<bool> is_focused() const = 0;
    virtual WindowResult<PhysicalSize> outer_size() const = 0;
    virtual WindowResult<PhysicalPosition> outer_position() const = 0;
    virtual WindowResult<double> scale_factor() const = 0;
    virtual WindowResult<std::optional<Monitor>> primary_monitor() const = 0;
    virtual WindowResult<std::optional<Monitor>> current_monitor() const = 0;

    virtual WindowResult<void> show() = 0;
    virtual WindowResult<void> hide() = 0;
    virtual WindowResult<void> set_focus() = 0;
    virtual WindowResult<void> unminimize() = 0;
    virtual WindowResult<void> minimize() = 0;
    virtual WindowResult<void> close() = 0;
    virtual WindowResult<void> set_size(LogicalSize size) = 0;
    virtual WindowResult<void> set_position(PhysicalPosition position) = 0;
    virtual WindowResult<void> center() = 0;
    virtual WindowResult<void> set_ignore_cursor_events(bool ignore) = 0;
    virtual WindowResult<void> set_focusable(bool focusable) = 0;
    virtual WindowResult<void> set_always_on_top(bool on_top) = 0;
    virtual WindowResult<void> set_visible_on_all_workspaces(bool on_all) = 0;
    virtual WindowResult<void> set_shadow(bool shadow) = 0;
    virtual WindowResult<void> set_title(const std::string& title) = 0;
    virtual WindowResult<void> start_dragging() = 0;
    // A fully transparent background for the window and its page.
    virtual WindowResult<void> set_transparent_background() { return {}; }
};

}  // namespace murmo::framework
