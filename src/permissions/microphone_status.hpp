#pragma once

#include <cstdint>
#include <optional>

namespace murmo::permissions {

enum class MicrophoneStatus : std::uint8_t {
    Authorized = 0,
    // Never asked, or the system could not be asked.
    NotDetermined = 1,
    Denied = 2,
    // Forbidden by the system, or an answer the program does not know.
    Restricted = 3,
};

// Maps the platform's answer; an unknown value is logged and counts as restricted.
MicrophoneStatus to_microphone_status(std::optional<std::int32_t> platform_value);

}  // namespace murmo::permissions
