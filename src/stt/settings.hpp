#pragma once
// The local recogniser's settings for one session, from the live settings document and the
// installed model's folder.

#include <filesystem>
#include <optional>

#include "config/types/app_config.hpp"
#include "stt/types.hpp"

namespace murmo::stt {

// Model and language as the user chose them ("sensevoice-small" when no model is set). For a
// SenseVoice model, its folder's model.onnx and tokens.txt, both or neither; without a
// folder (not installed) every path stays empty and the engine is the stub. The files of a
// Whisper model are picked by the session.
SttConfig stt_config_from_settings(const config::AppConfig& settings,
                                   const std::optional<std::filesystem::path>& installed_model_dir);

}  // namespace murmo::stt
