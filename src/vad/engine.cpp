/*
 * Builds a voice-activity detector on the speech library and feeds it audio chunks. create chooses
 * between a real detector and a stub, which is simply an engine whose detector_ is null;
 * is_speech, the destructor and move assignment all test that pointer. The engine owns the
 * detector and gives it back through api_, while the Api itself is borrowed and has to outlive the
 * engine. A missing library falls back to the stub, but a model that cannot be loaded and a wrong
 * sample rate come back as errors.
 */
#include "vad/engine.hpp"

#include <fmt/format.h>

#include <cstdint>
#include <exception>
#include <limits>
#include <utility>
#include <vector>

#include "base/logging.hpp"

namespace murmo::vad {

namespace {

constexpr const char* kTarget = "murmo_lib::vad::engine";
namespace abi = platform::speech_library::abi;

}  // namespace

Result<VadEngine> VadEngine::create(VadConfig config) {
    if (config.model_path.empty()) return create(std::move(config), nullptr);
    auto api = platform::speech_library::bundled();
    if (!api) {
        // The detector's answers never decide anything (every chunk counts as speech), so a
        // missing library costs nothing but its own work: carry on as the stub.
        log::warn(kTarget, "speech library unavailable, VAD runs in stub mode: {}", api.error());
        // Either the empty path or the null library is enough to make the overload below choose
        // the stub.
        config.model_path.clear();
        return create(std::move(config), nullptr);
    }
    return create(std::move(config), *api);
}

Result<VadEngine> VadEngine::create(VadConfig config, const platform::speech_library::Api* api) {
    if (config.model_path.empty() || api == nullptr) {
        log::info(kTarget, "VAD engine initialized in stub mode (no model_path), threshold={}", config.threshold);
        return VadEngine(nullptr, nullptr, config.sample_rate);
    }
    // The size is cast to a signed 32-bit integer below, where a value above 2147483647 would come
    // out negative.
    if (config.window_size > static_cast<std::uint32_t>(std::numeric_limits<std::int32_t>::max())) {
        return fail(AppError::vad(fmt::format("window_size {} exceeds i32::MAX", config.window_size)));
    }

    // Value-initialised, so a field not set below is zero or null.
    abi::VadModelConfig vad_config{};
    // This pointer refers into config, which therefore has to stay alive and unchanged through the
    // create_vad call.
    vad_config.silero_vad.model = config.model_path.c_str();
    vad_config.silero_vad.threshold = config.threshold;
    // The configuration holds milliseconds and the library takes seconds: the default 800 becomes
    // 0.8.
    vad_config.silero_vad.min_silence_duration = static_cast<float>(config.min_silence_ms) / 1000.0f;
    vad_config.silero_vad.min_speech_duration = static_cast<float>(config.min_speech_ms) / 1000.0f;
    vad_config.silero_vad.window_size = static_cast<std::int32_t>(config.window_size);
    vad_config.silero_vad.max_speech_duration = 30.0f;
    vad_config.sample_rate = static_cast<std::int32_t>(config.sample_rate);
    vad_config.num_threads = 1;
    vad_config.provider = "cpu";
    vad_config.debug = 0;

    abi::VoiceActivityDetector* detector = nullptr;
    try {
        // A corrupt model file makes the library throw straight through its C interface.
        detector = api->create_vad(&vad_config, 60.0f);
    } catch (const std::exception& e) {
        return fail(AppError::vad(fmt::format("Failed to create Silero VAD: {}", e.what())));
    } catch (...) {
        return fail(AppError::vad("Failed to create Silero VAD: unknown exception from the speech library"));
    }
    // Besides throwing, the library can refuse by returning null. Without this check the engine
    // would be built with a null detector and pass for a stub.
    if (detector == nullptr) {
        return fail(AppError::vad(
            fmt::format("Failed to create Silero VAD: the library rejected the configuration for model {}",
                        config.model_path)));
    }
    log::info(kTarget, "VAD engine initialized with model={}, threshold={}", config.model_path, config.threshold);
    return VadEngine(api, detector, config.sample_rate);
}

// Taking the pointer and leaving null behind keeps a single owner, so the detector is destroyed
// once. The moved-from engine behaves as a stub.
VadEngine::VadEngine(VadEngine&& other) noexcept
    : api_(other.api_),
      detector_(std::exchange(other.detector_, nullptr)),
      sample_rate_(other.sample_rate_),
      clear_after_feed_(other.clear_after_feed_) {}

VadEngine& VadEngine::operator=(VadEngine&& other) noexcept {
    if (this != &other) {
        // The old detector must be released through the old api_, so this comes before api_ is
        // replaced.
        if (detector_ != nullptr) api_->destroy_vad(detector_);
        api_ = other.api_;
        detector_ = std::exchange(other.detector_, nullptr);
        sample_rate_ = other.sample_rate_;
        clear_after_feed_ = other.clear_after_feed_;
    }
    return *this;
}

VadEngine::~VadEngine() {
    if (detector_ != nullptr) api_->destroy_vad(detector_);
}

Result<bool> VadEngine::is_speech(std::span<const float> samples, std::uint32_t sample_rate) {
    // A stub answers before the rate is compared, so it accepts any sample rate.
    if (detector_ == nullptr) return true;
    if (sample_rate != sample_rate_) {
        return fail(AppError::vad(fmt::format("Sample rate mismatch: engine configured for {} Hz but received {} Hz",
                                              sample_rate_, sample_rate)));
    }
    std::vector<float> copy(samples.begin(), samples.end());
    api_->vad_accept_waveform(detector_, copy.data(), static_cast<std::int32_t>(copy.size()));
    // Nobody reads the detector's segments; left queued they would hold a copy of every
    // second of speech until the session ends.
    if (clear_after_feed_) api_->vad_clear(detector_);
    return true;
}

}  // namespace murmo::vad
