// The model storage host and the digest of each published file, as this build was
// configured (CMake cache values MURMO_MODEL_HOST and MURMO_MODEL_SHA256_*). They live in
// this one table so that pointing the program at another host is one build setting.

#include "stt/model_manager.hpp"

#ifndef MURMO_MODEL_HOST
#define MURMO_MODEL_HOST ""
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

ModelSource configured_model_source() {
    constexpr std::string_view host = MURMO_MODEL_HOST;
    ModelSource source;
    if (!host.empty()) source.base_url = "https://" + std::string(host);
    source.sha256 = {
        {std::string(kSenseVoiceSmall), MURMO_MODEL_SHA256_SENSEVOICE_SMALL},
        {std::string(kWhisperMedium), MURMO_MODEL_SHA256_WHISPER_MEDIUM},
        {std::string(kSileroVad), MURMO_MODEL_SHA256_SILERO_VAD},
    };
    return source;
}

}  // namespace murmo::stt
