#pragma once
// The session hotkeys step aside while a page records a hotkey. Their key grabs would take
// any registered combination away from the page, which would then see only the modifiers and
// save those, while the hotkey itself started a session. The page asks for the pause when its
// recorder takes the focus and renews it while it records; the pause ends when the page says
// so, when the window that asked loses the keyboard, is hidden or closed, or its page goes
// away, and on its own when the page stops renewing it. Only a window that is shown and has
// the keyboard gets the pause: a request from any other is refused, since the user is then
// typing elsewhere and needs the hotkeys, and a page that goes on renewing after its window
// lost the keyboard must not turn them off again.

#include <chrono>
#include <mutex>
#include <optional>
#include <string>

#include "framework/app.hpp"
#include "framework/command_context.hpp"

namespace murmo::hotkey {

// How long one request keeps the hotkeys off; the page renews well within it.
inline constexpr std::chrono::milliseconds kSuspensionLease{5000};

class HotkeySuspension {
public:
    explicit HotkeySuspension(framework::App& app, std::chrono::milliseconds lease = kSuspensionLease);

    // Starts or renews the pause for the window; the failure text. A window that is hidden,
    // minimised or without the keyboard is refused, and a pause it held ends.
    std::optional<std::string> suspend(const std::string& label);
    // Ends the pause when this window holds it.
    void resume(const std::string& label);
    // Ends the pause when the changed window holds it.
    void window_changed(const std::string& label, framework::WindowChange change);

private:
    // Why the window cannot have the pause now, if it cannot.
    std::optional<std::string> unable_to_record(const std::string& label) const;
    void end_locked(const std::string& label, const std::string& reason);
    void end(const std::string& label, const std::string& reason);

    framework::App& app_;
    std::chrono::milliseconds lease_;
    std::mutex mutex_;
    std::optional<std::string> holder_;  // the window that asked for the pause
    // The last refusal logged: a page may ask again and again, the log says it once.
    std::optional<std::string> last_refusal_;
};

// Publishes the pause with the application and has it follow the windows' changes.
void install_suspension(framework::App& app, std::chrono::milliseconds lease = kSuspensionLease);

// `suspend_hotkeys` (only from the windows that show hotkey recorders, while shown and with
// the keyboard) and `resume_hotkeys`; neither takes arguments, both answer null.
framework::CommandOutcome suspend_hotkeys(framework::CommandContext& context);
framework::CommandOutcome resume_hotkeys(framework::CommandContext& context);

}  // namespace murmo::hotkey
