// Where the speech models come from: by default the speech library project's public release
// folder, with the SHA-256 it publishes for each file. A build for another host sets the
// CMake cache values MURMO_MODEL_BASE_URL and MURMO_MODEL_SHA256_*; an empty value keeps the
// public one.

#include "stt/model_manager.hpp"

#ifndef MURMO_MODEL_BASE_URL
#define MURMO_MODEL_BASE_URL ""
#endif
#ifndef MURMO_MODEL_SHA256_SENSEVOICE_SMALL
#define MURMO_MODEL_SHA256_SENSEVOICE_SMALL ""
#endif
#ifndef MURMO_MODEL_SHA256_WHISPER_MEDIUM
#define MURMO_MODEL_SHA256_WHISPER_MEDIUM ""
#endif
#ifndef MURMO_MODEL_SHA256_SILERO_VAD
#define MURMO_MODEL_SHA256_SILERO_VAD ""
#endif

namespace murmo::stt {

namespace {

std::string configured_or(std::string_view configured, std::string_view published) {
    return std::string(configured.empty() ? published : configured);
}

}  // namespace

ModelSource configured_model_source() {
    ModelSource source;
    source.base_url = configured_or(MURMO_MODEL_BASE_URL, kPublicModelFolder);
    while (source.base_url.ends_with('/')) source.base_url.pop_back();
    // sherpa-onnx-sense-voice-zh-en-ja-ko-yue-2024-07-17.tar.bz2 (1047870769 bytes),
    // sherpa-onnx-whisper-medium.tar.bz2 (1931372882 bytes) and silero_vad.onnx, a 16 kHz
    // Silero v4 export (643854 bytes).
    source.sha256 = {
        {std::string(kSenseVoiceSmall),
         configured_or(MURMO_MODEL_SHA256_SENSEVOICE_SMALL,
                       "f6b2a72ebcb1ac7a764d4cfccd886e6bcb2a95c4657c2199d0ba95ed4b9ea71a")},
        {std::string(kWhisperMedium),
         configured_or(MURMO_MODEL_SHA256_WHISPER_MEDIUM,
                       "614b1172557049069d846c29d9399640bce83a4dd6c580decebd9ce2a4f32c33")},
        {std::string(kSileroVad),
         configured_or(MURMO_MODEL_SHA256_SILERO_VAD, "9e2449e1087496d8d4caba907f23e0bd3f78d91fa552479bb9c23ac09cbb1fd6")},
    };
    return source;
}

}  // namespace murmo::stt
