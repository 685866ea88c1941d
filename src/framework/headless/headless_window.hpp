/*
 * Declares a window whose whole condition is one copyable struct, so a test can take it out,
 * compare it or alter it in one step. The program works through the overridden interface, and
 * tests use the few extra methods beside it. Both sides may be on different threads, which is why
 * state and log share a mutex.
 */
#pragma once
// A window without a display: it keeps the properties it was given and records every
// operation, so tests can check what the program asked of its windows.

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "framework/window.hpp"
#include "framework/window_config.hpp"

namespace murmo::framework::headless {

// The defaults describe a window before its configuration is applied. The fields are independent:
// no operation derives one from another, so combinations such as minimized and visible can occur.
struct HeadlessWindowState {
    bool visible = false;
    bool minimized = false;
    bool focused = false;
    bool focusable = true;
    bool ignore_cursor_events = false;
    bool always_on_top = false;
    bool on_all_workspaces = false;
    bool shadow = true;
    bool transparent_background = false;
    std::string title;
    LogicalSize size;
    PhysicalPosition position;
    // The factor that outer_size() multiplies by. It is separate from the monitor below, so
    // replacing the monitor does not change it.
    double scale_factor = 1.0;
    // Answers both monitor queries; reset it to test a window for which no monitor is found.
    std::optional<Monitor> monitor = Monitor{"headless", {0, 0}, {1920, 1080}, 1.0};
    // Operations whose names are listed here fail (to test that failures are tolerated).
    std::vector<std::string> failing_operations;
};

class HeadlessWindow : public Window {
public:
    explicit HeadlessWindow(const WindowConfig& config);

    // Needs no lock: the label is set in the constructor and not changed afterwards, so the
    // reference stays valid as long as the window does.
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

    // Test access.
    HeadlessWindowState state() const;
    void update_state(const std::function<void(HeadlessWindowState&)>& change);
    std::vector<std::string> operations() const;
    void clear_operations();

private:
    // The operation is the name, optionally followed by its arguments in parentheses; failures are
    // matched on the part before the first parenthesis.
    WindowResult<void> record(std::string operation, const std::function<void(HeadlessWindowState&)>& change);
    // Defined in the source file, so only code there can instantiate it.
    template <class T>
    WindowResult<T> read(const std::string& what, const std::function<T(const HeadlessWindowState&)>& get) const;

    std::string label_;
    // Mutable so that the const queries can lock it; it guards the state and the log.
    mutable std::mutex mutex_;
    HeadlessWindowState state_;
    std::vector<std::string> operations_;
};

}  // namespace murmo::framework::headless
