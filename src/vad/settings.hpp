#pragma once

#include <filesystem>
#include <optional>

#include "vad/types.hpp"

namespace murmo::vad {

// The voice-activity settings of a session: the installed Silero model file, if any (else
// the stub engine), and the fixed detector values.
VadConfig vad_config_for_model(const std::optional<std::filesystem::path>& silero_model_file);

}  // namespace murmo::vad
