#pragma once
// What the system says about the two grants the program needs (the microphone, and the
// accessibility trust that reading the focused application and sending keystrokes need),
// and how its settings are opened. A Linux backend and a fake implement it.

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>

namespace murmo::platform::permissions {

// The microphone authorization in the platform's numbering.
inline constexpr std::int32_t kMicrophoneNotDetermined = 0;
inline constexpr std::int32_t kMicrophoneRestricted = 1;
inline constexpr std::int32_t kMicrophoneDenied = 2;
inline constexpr std::int32_t kMicrophoneAuthorized = 3;

class PermissionPlatform {
public:
    virtual ~PermissionPlatform() = default;

    // The current authorization; nullopt when the system cannot be asked. Never blocks.
    virtual std::optional<std::int32_t> microphone_authorization() = 0;
    // Asks the user for the microphone. Called on the main thread; returns at once and
    // calls `completion` with the answer later, on any thread.
    virtual void request_microphone_access(std::function<void(bool granted)> completion) = 0;
    // Whether the program may read other applications and send keystrokes. Never blocks.
    virtual bool accessibility_trusted() = 0;
    // Shows the system's request for accessibility trust, where the system has one.
    virtual void prompt_accessibility() = 0;
};

enum class PrivacyPanel { Accessibility, Microphone };

class SettingsOpener {
public:
    virtual ~SettingsOpener() = default;
    // Opens the settings matching the panel and waits for the program to end. The result
    // is its exit status, or the system's text when it could not be started or waited for.
    virtual std::expected<int, std::string> open(PrivacyPanel panel) = 0;
};

}  // namespace murmo::platform::permissions
