/*
 * Answers the window interface from one state struct and a log of calls, both guarded by one
 * mutex. Operations that act on the window go through record(), which logs the call as text and
 * then applies a change to the state; queries go through read(), which leaves no trace in the log.
 * Both first compare the bare operation name with the state's list of failing operations and, on a
 * match, return an error and leave the properties alone. A test sets up that list through
 * update_state() and reads the results with state() and operations().
 */
#include "framework/headless/headless_window.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

namespace murmo::framework::headless {

// Takes over the configured properties; a missing x or y becomes 0. What the configuration does
// not set here, such as minimized, focused and the scale factor, keeps the defaults of
// HeadlessWindowState.
HeadlessWindow::HeadlessWindow(const WindowConfig& config) : label_(config.label) {
    state_.visible = config.visible;
    state_.focusable = config.focus;
    state_.always_on_top = config.always_on_top;
    state_.on_all_workspaces = config.visible_on_all_workspaces;
    state_.shadow = config.shadow;
    state_.title = config.title;
    state_.size = {config.width, config.height};
    state_.position = {static_cast<std::int32_t>(config.x.value_or(0)), static_cast<std::int32_t>(config.y.value_or(0))};
}

// T is named at each call because it cannot be deduced from a lambda. The getter runs under the
// lock, so it must use only the state it is handed and not call the window's own methods.
template <class T>
WindowResult<T> HeadlessWindow::read(const std::string& what,
                                     const std::function<T(const HeadlessWindowState&)>& get) const {
    std::lock_guard lock(mutex_);
    if (std::ranges::find(state_.failing_operations, what) != state_.failing_operations.end()) {
        return std::unexpected(fmt::format("{} failed", what));
    }
    return get(state_);
}

WindowResult<void> HeadlessWindow::record(std::string operation,
                                          const std::function<void(HeadlessWindowState&)>& change) {
    std::lock_guard lock(mutex_);
    // Cuts the arguments off: "set_size(800x600)" gives "set_size". For "show" find() returns
    // npos, so substr() keeps the whole text.
    auto name = operation.substr(0, operation.find('('));
    // Logged before the failure check, so an operation that is made to fail still appears in
    // operations().
    operations_.push_back(operation);
    if (std::ranges::find(state_.failing_operations, name) != state_.failing_operations.end()) {
        return std::unexpected(fmt::format("{} failed", name));
    }
    change(state_);
    return {};
}

WindowResult<bool> HeadlessWindow::is_visible() const {
    return read<bool>("is_visible", [](const auto& s) { return s.visible; });
}
WindowResult<bool> HeadlessWindow::is_minimized() const {
    return read<bool>("is_minimized", [](const auto& s) { return s.minimized; });
}
WindowResult<bool> HeadlessWindow::is_focused() const {
    return read<bool>("is_focused", [](const auto& s) { return s.focused; });
}
// Converts the stored logical size to physical pixels and rounds to the nearest, halves upward:
// 801 x 600 at a scale of 1.5 gives 1201.5 x 900, answered as 1202 x 900.
WindowResult<PhysicalSize> HeadlessWindow::outer_size() const {
    return read<PhysicalSize>("outer_size", [](const auto& s) {
        return PhysicalSize{static_cast<std::uint32_t>(std::lround(s.size.width * s.scale_factor)),
                            static_cast<std::uint32_t>(std::lround(s.size.height * s.scale_factor))};
    });
}
// The position is stored in physical pixels already, so the scale factor plays no part.
WindowResult<PhysicalPosition> HeadlessWindow::outer_position() const {
    return read<PhysicalPosition>("outer_position", [](const auto& s) { return s.position; });
}
WindowResult<double> HeadlessWindow::scale_factor() const {
    return read<double>("scale_factor", [](const auto& s) { return s.scale_factor; });
}
WindowResult<std::optional<Monitor>> HeadlessWindow::primary_monitor() const {
    return read<std::optional<Monitor>>("primary_monitor", [](const auto& s) { return s.monitor; });
}
// Gives the same monitor as primary_monitor(), but under its own name, so a test can make one of
// the two fail alone.
WindowResult<std::optional<Monitor>> HeadlessWindow::current_monitor() const {
    return read<std::optional<Monitor>>("current_monitor", [](const auto& s) { return s.monitor; });
}

WindowResult<void> HeadlessWindow::show() {
    return record("show", [](auto& s) { s.visible = true; });
}
WindowResult<void> HeadlessWindow::hide() {
    return record("hide", [](auto& s) { s.visible = false; });
}
// Sets the flag without looking at focusable or visible. No other operation here clears it, not
// even hide() or minimize(); a test that needs the focus lost uses update_state().
WindowResult<void> HeadlessWindow::set_focus() {
    return record("set_focus", [](auto& s) { s.focused = true; });
}
WindowResult<void> HeadlessWindow::unminimize() {
    return record("unminimize", [](auto& s) { s.minimized = false; });
}
WindowResult<void> HeadlessWindow::minimize() {
    return record("minimize", [](auto& s) { s.minimized = true; });
}
// Only hides the window: the object, its label and its log live on, and a later show() makes it
// visible again.
WindowResult<void> HeadlessWindow::close() {
    return record("close", [](auto& s) { s.visible = false; });
}
WindowResult<void> HeadlessWindow::set_size(LogicalSize size) {
    return record(fmt::format("set_size({}x{})", size.width, size.height), [size](auto& s) { s.size = size; });
}
WindowResult<void> HeadlessWindow::set_position(PhysicalPosition position) {
    return record(fmt::format("set_position({},{})", position.x, position.y),
                  [position](auto& s) { s.position = position; });
}
// Only logged; the stored position stays as it was, so outer_position() does not show the
// centring.
WindowResult<void> HeadlessWindow::center() {
    return record("center", [](auto&) {});
}
// The flag is logged as a word, as in "set_ignore_cursor_events(true)", and a check on the log
// must match that text exactly.
WindowResult<void> HeadlessWindow::set_ignore_cursor_events(bool ignore) {
    return record(fmt::format("set_ignore_cursor_events({})", ignore),
                  [ignore](auto& s) { s.ignore_cursor_events = ignore; });
}
WindowResult<void> HeadlessWindow::set_focusable(bool focusable) {
    return record(fmt::format("set_focusable({})", focusable), [focusable](auto& s) { s.focusable = focusable; });
}
WindowResult<void> HeadlessWindow::set_always_on_top(bool on_top) {
    return record(fmt::format("set_always_on_top({})", on_top), [on_top](auto& s) { s.always_on_top = on_top; });
}
WindowResult<void> HeadlessWindow::set_visible_on_all_workspaces(bool on_all) {
    return record(fmt::format("set_visible_on_all_workspaces({})", on_all),
                  [on_all](auto& s) { s.on_all_workspaces = on_all; });
}
WindowResult<void> HeadlessWindow::set_shadow(bool shadow) {
    return record(fmt::format("set_shadow({})", shadow), [shadow](auto& s) { s.shadow = shadow; });
}
// The title enters the log unescaped. A parenthesis in it does no harm to the name lookup, which
// cuts at the first one.
WindowResult<void> HeadlessWindow::set_title(const std::string& title) {
    return record(fmt::format("set_title({})", title), [title](auto& s) { s.title = title; });
}
WindowResult<void> HeadlessWindow::set_transparent_background() {
    return record("set_transparent_background", [](auto& s) { s.transparent_background = true; });
}
WindowResult<void> HeadlessWindow::start_dragging() {
    return record("start_dragging", [](auto&) {});
}

// A copy taken under the lock; changing it does not change the window.
HeadlessWindowState HeadlessWindow::state() const {
    std::lock_guard lock(mutex_);
    return state_;
}

// Neither logged nor subject to the failure list, so a test can always change that list here. The
// callback runs under the lock and would deadlock if it called a method of this window that locks.
void HeadlessWindow::update_state(const std::function<void(HeadlessWindowState&)>& change) {
    std::lock_guard lock(mutex_);
    change(state_);
}

std::vector<std::string> HeadlessWindow::operations() const {
    std::lock_guard lock(mutex_);
    return operations_;
}

// Empties the log only; the properties set by earlier operations remain.
void HeadlessWindow::clear_operations() {
    std::lock_guard lock(mutex_);
    operations_.clear();
}

}  // namespace murmo::framework::headless
