#include "permissions/microphone_status.hpp"

#include "base/logging.hpp"
#include "platform/permissions/permission_platform.hpp"

namespace murmo::permissions {

namespace platform = murmo::platform::permissions;

MicrophoneStatus to_microphone_status(std::optional<std::int32_t> platform_value) {
    if (!platform_value) return MicrophoneStatus::NotDetermined;
    switch (*platform_value) {
        case platform::kMicrophoneNotDetermined: return MicrophoneStatus::NotDetermined;
        case platform::kMicrophoneRestricted: return MicrophoneStatus::Restricted;
        case platform::kMicrophoneDenied: return MicrophoneStatus::Denied;
        case platform::kMicrophoneAuthorized: return MicrophoneStatus::Authorized;
        default:
            log::warn("murmo_lib::permissions", "Unknown microphone authorization status: {}", *platform_value);
            return MicrophoneStatus::Restricted;
    }
}

}  // namespace murmo::permissions
