/*
 * Keeps the session hotkeys off for the window that is recording one, through a lease taken from
 * the global-shortcut facility. A page's command reaches suspend, which checks the window, takes
 * or renews the lease and notes the window as holder. Resume commands and window changes both run
 * into end_locked, which acts only for that holder. The mutex guards the holder and the last
 * refusal. install_suspension has to run first, since the commands look the shared object up in
 * the application's states.
 */
#include "hotkey/suspension.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <string_view>

#include "base/logging.hpp"

namespace murmo::hotkey {

namespace {

constexpr const char* kTarget = "murmo_lib::hotkey::suspension";

// The main window records hotkeys in the first-run wizard and in its settings dialog; the
// settings window on its shortcuts page. No other page may turn the hotkeys off.
constexpr std::array<std::string_view, 2> kRecorderWindows = {"main", "settings"};

std::string change_text(const std::string& label, framework::WindowChange change) {
    switch (change) {
        case framework::WindowChange::FocusLost:
            return fmt::format("window {} lost the keyboard focus", label);
        case framework::WindowChange::Hidden:
            return fmt::format("window {} was hidden", label);
        case framework::WindowChange::Closed:
            return fmt::format("window {} was closed", label);
        case framework::WindowChange::PageGone:
            return fmt::format("the page of window {} went away", label);
    }
    // Reached only by a value outside the enumerators above; it keeps the function returning a
    // text in that case too.
    return fmt::format("window {} changed", label);
}

}  // namespace

HotkeySuspension::HotkeySuspension(framework::App& app, std::chrono::milliseconds lease) : app_(app), lease_(lease) {}

std::optional<std::string> HotkeySuspension::suspend(const std::string& label) {
    if (std::find(kRecorderWindows.begin(), kRecorderWindows.end(), label) == kRecorderWindows.end()) {
        return fmt::format("suspend_hotkeys not allowed on window \"{}\"", label);
    }
    auto shortcuts = app_.plugins().global_shortcuts;
    if (!shortcuts) return std::string("the global shortcut facility is not installed");
    // The window is queried before the mutex is taken, so a slow answer does not hold up resume or
    // window_changed, which need the same mutex.
    auto unable = unable_to_record(label);
    std::lock_guard lock(mutex_);
    if (unable) {
        auto refusal = fmt::format("Hotkeys not paused: {}", *unable);
        // The text holds both the label and the reason, so a change of either is logged again. A
        // request that passes the window check clears the memory, and the same refusal after it
        // counts as new.
        if (last_refusal_ != refusal) log::info(kTarget, "{}", refusal);
        last_refusal_ = refusal;
        // The window holds the pause although it lost the keyboard (a change that was not
        // reported): the pause ends here rather than at the end of its lease.
        end_locked(label, *unable);
        return refusal;
    }
    last_refusal_.reset();
    // A renewal takes this same path and asks for the full lease again. The holder is set only
    // after success, so a failed call leaves the earlier holder in place.
    if (auto suspended = shortcuts->suspend(lease_); !suspended) {
        return fmt::format("Failed to suspend the hotkeys: {}", suspended.error());
    }
    // A renewal by the holder is not logged. Another recorder window may take the pause over: if
    // "main" holds it and "settings" asks, "settings" becomes the holder and a later resume from
    // "main" does nothing.
    if (holder_ != label) log::info(kTarget, "Hotkeys suspended while window {} records a hotkey", label);
    holder_ = label;
    return std::nullopt;
}

std::optional<std::string> HotkeySuspension::unable_to_record(const std::string& label) const {
    auto window = app_.get_window(label);
    if (!window) return fmt::format("window {} is not open", label);
    // A window whose state cannot be read counts as away: the hotkeys stay on.
    if (!window->is_visible().value_or(false)) return fmt::format("window {} is hidden", label);
    // The fallback is true here and false in the neighbouring tests, because each picks the answer
    // that leads to a refusal.
    if (window->is_minimized().value_or(true)) return fmt::format("window {} is minimised", label);
    if (!window->is_focused().value_or(false)) return fmt::format("window {} does not have the keyboard focus", label);
    return std::nullopt;
}

void HotkeySuspension::resume(const std::string& label) { end(label, "the recording ended"); }

void HotkeySuspension::window_changed(const std::string& label, framework::WindowChange change) {
    end(label, change_text(label, change));
}

// Takes the mutex for callers that do not hold it. suspend already does and calls end_locked
// directly: std::mutex is not recursive, so locking it twice on one thread is not allowed.
void HotkeySuspension::end(const std::string& label, const std::string& reason) {
    std::lock_guard lock(mutex_);
    end_locked(label, reason);
}

void HotkeySuspension::end_locked(const std::string& label, const std::string& reason) {
    if (holder_ != label) return;
    // Cleared before the facility is asked, so that several changes in a row, such as FocusLost
    // and then Hidden, lead to one resume call; the second returns at the test above.
    holder_.reset();
    auto shortcuts = app_.plugins().global_shortcuts;
    if (!shortcuts) return;
    if (auto resumed = shortcuts->resume(); !resumed) {
        log::warn(kTarget, "Failed to resume the hotkeys ({}): {}", reason, resumed.error());
        return;
    }
    log::info(kTarget, "Hotkeys resumed: {}", reason);
}

void install_suspension(framework::App& app, std::chrono::milliseconds lease) {
    auto suspension = std::make_shared<HotkeySuspension>(app, lease);
    app.states().manage(suspension);
    // The observer does not keep the suspension alive. Once it is gone, lock gives null and the
    // change is ignored.
    std::weak_ptr<HotkeySuspension> weak = suspension;
    app.add_window_observer([weak](const std::string& label, framework::WindowChange change) {
        if (auto alive = weak.lock()) alive->window_changed(label, change);
    });
}

framework::CommandOutcome suspend_hotkeys(framework::CommandContext& context) {
    auto suspension = context.state<HotkeySuspension>();
    if (!suspension) return std::unexpected(suspension.error());
    // The label comes from the command's context and not from an argument, so a page asks only on
    // behalf of its own window.
    if (auto failed = (*suspension)->suspend(context.window_label())) return std::unexpected(std::move(*failed));
    return framework::Payload();
}

framework::CommandOutcome resume_hotkeys(framework::CommandContext& context) {
    auto suspension = context.state<HotkeySuspension>();
    if (!suspension) return std::unexpected(suspension.error());
    (*suspension)->resume(context.window_label());
    return framework::Payload();
}

}  // namespace murmo::hotkey
