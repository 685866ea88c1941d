#pragma once

#include <cstdint>
#include <string>
#include <variant>

#include "framework/json.hpp"
#include "stt/volc_asr_types.hpp"

namespace murmo::stt {

// Recognition on this machine.
struct LocalProvider {
    bool operator==(const LocalProvider&) const = default;
};
// Recognition by the cloud streaming service, with the session's settings record for it.
struct CloudProvider {
    VolcAsrRuntimeConfig config;
};
using SttProvider = std::variant<LocalProvider, CloudProvider>;

// Settings of one session's recogniser, built by the dictation session.
struct SttConfig {
    std::string model_id = "sensevoice-small";  // "whisper…" selects Whisper
    std::string language = "auto";              // as the user chose it, e.g. "zh-CN"
    std::string model_path;                     // SenseVoice model; empty: not installed
    std::string tokens_path;
    std::string encoder_path;  // Whisper
    std::string decoder_path;  // Whisper
    SttProvider provider = LocalProvider{};
};

// One piece of recognised text.
struct TranscriptChunk {
    std::string text;
    std::uint32_t segment_id = 0;
    bool is_final = true;
    std::uint64_t duration_ms = 0;

    bool operator==(const TranscriptChunk&) const = default;
};

// {"text", "segment_id", "is_final", "duration_ms"}.
Json to_json(const TranscriptChunk& chunk);

}  // namespace murmo::stt
