#pragma once
// The Linux answers. Linux has no per-application microphone permission (a missing device
// shows up when capture starts), so the microphone counts as authorized. Accessibility
// counts as trusted when the X display offers the XTest extension, which is what sending
// keystrokes needs; there is no prompt to show.

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/permissions/permission_platform.hpp"

namespace murmo::platform::permissions {

// Opens the display named by DISPLAY and asks for XTest.
bool display_offers_xtest();

// Runs a check once, off the caller's thread, and keeps its answer. Only the first caller
// waits for it, and only for `patience`: a display that does not answer cannot hold up the
// status report.
class CachedCheck {
public:
    using Check = std::function<bool()>;
    CachedCheck(Check check, std::chrono::milliseconds patience);
    // Starts the check if it has not started yet; returns at once.
    void start();
    bool value();

private:
    struct Shared {
        std::mutex mutex;
        std::condition_variable done;
        std::optional<bool> answer;
    };
    Check check_;
    std::chrono::milliseconds patience_;
    std::shared_ptr<Shared> shared_ = std::make_shared<Shared>();
    std::once_flag started_;
    bool first_ = true;
};

// Starts the XTest probe when constructed, so its answer is usually known before anyone
// asks.
class LinuxPermissionPlatform : public PermissionPlatform {
public:
    explicit LinuxPermissionPlatform(CachedCheck::Check xtest_check = display_offers_xtest,
                                     std::chrono::milliseconds patience = std::chrono::milliseconds(250));

    std::optional<std::int32_t> microphone_authorization() override;
    void request_microphone_access(std::function<void(bool granted)> completion) override;
    bool accessibility_trusted() override;
    void prompt_accessibility() override;

private:
    CachedCheck xtest_;
};

// The desktop's sound or accessibility settings: the GNOME settings program when it is
// on PATH, otherwise xdg-open of a settings address. Always a fixed argument vector.
class DesktopSettingsOpener : public SettingsOpener {
public:
    std::expected<int, std::string> open(PrivacyPanel panel) override;
};

// The argument vector DesktopSettingsOpener runs for the panel with the current PATH.
std::vector<std::string> settings_command(PrivacyPanel panel);

// Starts the program (looked up on PATH) with the process's environment and standard
// streams and waits for it; its exit status, or the system's error text.
std::expected<int, std::string> run_and_wait(const std::vector<std::string>& argv);

}  // namespace murmo::platform::permissions
