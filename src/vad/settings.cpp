/*
 * Sets only the model path and leaves the other values at VadConfig's defaults; without a file the
 * path stays empty.
 */
#include "vad/settings.hpp"

namespace murmo::vad {

VadConfig vad_config_for_model(const std::optional<std::filesystem::path>& silero_model_file) {
    VadConfig config;
    if (silero_model_file) config.model_path = silero_model_file->string();
    return config;
}

}  // namespace murmo::vad
