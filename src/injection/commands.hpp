#pragma once
// The command that puts a dictation's final text into the application that had the focus:
// paste through the clipboard, type only when that fails (and only into a text field),
// check the field afterwards, report, return the session to idle and start watching the
// user's corrections.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "error/app_error.hpp"
#include "framework/command_context.hpp"
#include "injection/types.hpp"

namespace murmo::state {
struct AppState;
}

namespace murmo::injection::commands {

// Returns the finished dictation session to idle (the session module's cancel).
using SessionCancel = std::function<VoidResult(framework::App& app, const std::shared_ptr<state::AppState>& state)>;
// Starts watching the user's edits of an insertion; returns at once.
using MonitorSpawn = std::function<void(framework::App& app, const std::string& text, std::uint64_t generation)>;

// The steps of an insertion; the desktop's by default, fakes in tests.
struct InjectSteps {
    std::function<bool()> is_text_focused;
    std::function<std::optional<std::int64_t>()> focused_text_length;
    std::function<VoidResult(const std::string& text, framework::App& app, std::int32_t target_pid)> via_clipboard;
    std::function<VoidResult(const std::string& text)> via_keyboard;
    std::function<void(std::chrono::milliseconds)> wait;
    SessionCancel cancel_session;
    MonitorSpawn spawn_monitor;
};

// The desktop's focus checks, clipboard and keys, with the two hooks of the modules around.
InjectSteps desktop_steps(SessionCancel cancel_session, MonitorSpawn spawn_monitor);

// Only the floating panel, which shows the dictation's result, may insert text.
inline constexpr const char* kInjectingWindow = "floating";

// Always answers an InjectionResult (success, method, error), unless the caller's window
// may not insert text or the arguments cannot be read.
framework::CommandOutcome inject_text(framework::CommandContext& context, const InjectSteps& steps);

}  // namespace murmo::injection::commands
