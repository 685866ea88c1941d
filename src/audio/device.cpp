/*
 * Builds the list of input devices for display, marking the default by comparing names. The
 * version without arguments supplies the real host and the current microphone permission to the
 * other one.
 */
#include "audio/device.hpp"

#include "permissions/permission_gate.hpp"

namespace murmo::audio {

Result<std::vector<DeviceInfo>> enumerate_devices(platform::audio_input::AudioHost& host, bool authorized) {
    if (!authorized) return std::vector<DeviceInfo>{DeviceInfo{"", "System Default", true}};

    std::string default_name;
    if (auto device = host.default_input_device(); device && device->name) default_name = *device->name;

    auto devices = host.devices();
    if (!devices) return std::vector<DeviceInfo>{};
    std::vector<DeviceInfo> out;
    for (const auto& device : *devices) {
        if (!device.supports_input) continue;
        std::string name = device.name.value_or("Unknown");
        // Without a named default device default_name stays empty, so a nameless entry, shown as
        // "Unknown", is not marked.
        const bool is_default = name == default_name;
        out.push_back(DeviceInfo{name, name, is_default});
    }
    return out;
}

Result<std::vector<DeviceInfo>> enumerate_devices() {
    const bool authorized = permissions::microphone_status() == permissions::MicrophoneStatus::Authorized;
    return enumerate_devices(platform::audio_input::default_host(), authorized);
}

}  // namespace murmo::audio
