/*
 * Maps the user's settings to a recogniser configuration, adding file paths only when a complete
 * non-Whisper model is on disk.
 */
#include "stt/settings.hpp"

#include <system_error>

namespace murmo::stt {

SttConfig stt_config_from_settings(const config::AppConfig& settings,
                                   const std::optional<std::filesystem::path>& installed_model_dir) {
    SttConfig config;
    config.model_id = settings.stt.model_id.empty() ? std::string("sensevoice-small") : settings.stt.model_id;
    config.language = settings.stt.language;
    if (config.model_id.starts_with("whisper") || !installed_model_dir) return config;

    const auto model = *installed_model_dir / "model.onnx";
    const auto tokens = *installed_model_dir / "tokens.txt";
    std::error_code ec;
    // With an error_code, exists() answers false instead of throwing, so an unreadable folder
    // leaves both paths empty.
    if (std::filesystem::exists(model, ec) && std::filesystem::exists(tokens, ec)) {
        config.model_path = model.string();
        config.tokens_path = tokens.string();
    }
    return config;
}

}  // namespace murmo::stt
