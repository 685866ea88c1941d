#pragma once
// The cloud recogniser: one WebSocket session per recording with the Volc streaming
// service, straight to the vendor with the user's credentials or through the maker's
// service with the sign-in token. It streams 200 ms PCM frames while a second task collects
// the service's results, and returns the last text the service produced.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "error/app_error.hpp"
#include "stt/volc_asr_frames.hpp"
#include "stt/volc_asr_types.hpp"

namespace murmo::stt::volc_asr {

inline constexpr std::string_view kLogTarget = "murmo_lib::stt::volc_asr";
inline constexpr std::uint32_t kSampleRate = 16000;
// 200 ms of audio, computed as the rate times 0.2 and truncated.
inline constexpr std::size_t kFrameSamples = static_cast<std::size_t>(kSampleRate * 0.2);
inline constexpr float kMinimumSeconds = 0.3f;

}  // namespace murmo::stt::volc_asr

namespace murmo::stt {

class VolcAsrEngine {
public:
    explicit VolcAsrEngine(VolcAsrRuntimeConfig config, VolcAsrLimits limits = {})
        : config_(std::move(config)), limits_(limits) {}

    const VolcAsrRuntimeConfig& config() const { return config_; }
    const VolcAsrLimits& limits() const { return limits_; }

    // The opening request: audio format, language, recognition switches and, when there are
    // hotwords, their corpus. Keys are in ascending order at every level.
    nlohmann::json build_full_client_payload(std::uint32_t sample_rate) const;

    static volc_asr::Bytes to_pcm_bytes(std::span<const float> samples) { return volc_asr::to_pcm_bytes(samples); }

    // Streams one recording and returns the final text (empty when the service produced
    // none or the recording was shorter than 0.3 s). Fails only before audio streaming
    // starts; afterwards problems are logged and the text received so far is returned.
    // The receiver is consumed: it is closed and drained when the call returns.
    static Result<std::string> run_streaming_session(std::shared_ptr<const VolcAsrEngine> engine, AudioReceiver receiver,
                                                     std::shared_ptr<VolcAsrLatency> latency = nullptr);

private:
    VolcAsrRuntimeConfig config_;
    VolcAsrLimits limits_;
};

namespace volc_asr {

// The text in double quotes with quotes, backslashes and control characters escaped, the
// way the log lines show transcripts.
std::string quoted(std::string_view text);

// A random version-4 UUID in lower-case hyphenated form.
std::string new_connect_id();

}  // namespace volc_asr

}  // namespace murmo::stt
