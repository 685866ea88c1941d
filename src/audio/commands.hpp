#pragma once
// The front end's commands for input devices.

#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "audio/types.hpp"
#include "framework/app.hpp"
#include "framework/command_context.hpp"

namespace murmo::audio {

// The device list, or the error's display text.
std::expected<std::vector<DeviceInfo>, std::string> inner_list_audio_devices();

// list_audio_devices: the JSON array of DeviceInfo.
framework::CommandOutcome list_audio_devices(framework::CommandContext& context);

// set_audio_device {deviceId}: stores the choice in the live settings only; the file gets
// it with the next save of the whole document. Answers null.
framework::CommandOutcome set_audio_device(framework::CommandContext& context);

// Registers list_audio_devices and set_audio_device.
void register_audio_commands(framework::App& app);

}  // namespace murmo::audio
