#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace murmo::vad {

// Settings of one voice-activity engine and segmenter, built by the dictation session.
struct VadConfig {
    std::string model_path;  // empty: no model installed
    float threshold = 0.35f;
    std::uint32_t min_silence_ms = 800;
    std::uint32_t min_speech_ms = 100;
    std::uint32_t sample_rate = 16000;
    std::uint32_t window_size = 512;
};

// A span of speech with the pre-roll in front of it.
struct SpeechSegment {
    std::vector<float> samples;
    std::uint64_t start_ms = 0;
    std::uint64_t end_ms = 0;
    std::uint32_t sample_rate = 0;
};

}  // namespace murmo::vad
