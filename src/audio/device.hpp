#pragma once
// The input devices shown in the settings view.

#include <vector>

#include "audio/types.hpp"
#include "error/app_error.hpp"
#include "platform/audio_input/audio_input.hpp"

namespace murmo::audio {

// Unless authorized, one placeholder entry ("System Default") without touching the host.
// A failed device listing gives an empty list.
Result<std::vector<DeviceInfo>> enumerate_devices(platform::audio_input::AudioHost& host, bool authorized);
// The machine's audio host and microphone authorization.
Result<std::vector<DeviceInfo>> enumerate_devices();

}  // namespace murmo::audio
