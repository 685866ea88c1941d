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

void register_audio_commands(framework::App& app) {
    app.router().add("list_audio_devices", framework::CommandMode::Async, list_audio_devices);
}

}  // namespace murmo::audio
