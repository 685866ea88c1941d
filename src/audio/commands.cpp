/*
 * Answers the front end's requests to list the input devices and to choose one. Both handlers
 * first fetch the shared AppState and pass on the error if that fails; listing then goes through
 * enumerate_devices, while choosing writes to the configuration behind its lock.
 */
#include "audio/commands.hpp"

#include "audio/device.hpp"
#include "state/app_state.hpp"

namespace murmo::audio {

std::expected<std::vector<DeviceInfo>, std::string> inner_list_audio_devices() {
    auto devices = enumerate_devices();
    if (!devices) return std::unexpected(devices.error().to_string());
    return std::move(*devices);
}

framework::CommandOutcome list_audio_devices(framework::CommandContext& context) {
    // The state is injected (and must be published) but not read.
    if (auto state = context.state<state::AppState>(); !state) return std::unexpected(state.error());
    auto devices = inner_list_audio_devices();
    if (!devices) return std::unexpected(framework::CommandError(devices.error()));
    return to_json(*devices);
}

framework::CommandOutcome set_audio_device(framework::CommandContext& context) {
    auto state = context.state<state::AppState>();
    if (!state) return std::unexpected(state.error());
    auto device_id = context.args().string("deviceId");
    if (!device_id) return std::unexpected(device_id.error());
    {
        // The block limits the lock to this one assignment. The argument was checked before it, so
        // a bad request changes nothing and does not take the lock.
        auto config = (*state)->config->lock();
        config->audio.device_id = std::move(*device_id);
    }
    return Json(nullptr);
}

void register_audio_commands(framework::App& app) {
    app.router().add("list_audio_devices", framework::CommandMode::Async, list_audio_devices);
    app.router().add("set_audio_device", framework::CommandMode::Async, set_audio_device);
}

}  // namespace murmo::audio
