#pragma once
// The voice-activity engine: the Silero detector of the offline speech library, or a stub
// when no model is installed. The segmenter asks it about every chunk.

#include <cstdint>
#include <memory>
#include <span>

#include "error/app_error.hpp"
#include "platform/speech_library/library.hpp"
#include "vad/types.hpp"

namespace murmo::vad {

class IsSpeech {
public:
    virtual ~IsSpeech() = default;
    virtual Result<bool> is_speech(std::span<const float> samples, std::uint32_t sample_rate) = 0;
};

class VadEngine final : public IsSpeech {
public:
    // Uses the bundled speech library.
    static Result<VadEngine> create(VadConfig config);
    // With a given library (tests); nullptr means the library could not be loaded.
    static Result<VadEngine> create(VadConfig config, const platform::speech_library::Api* api);

    VadEngine(VadEngine&& other) noexcept;
    VadEngine& operator=(VadEngine&& other) noexcept;
    VadEngine(const VadEngine&) = delete;
    VadEngine& operator=(const VadEngine&) = delete;
    ~VadEngine() override;

    // Feeds the detector and answers true: the segmenter, not the detector, cuts segments.
    Result<bool> is_speech(std::span<const float> samples, std::uint32_t sample_rate) override;

    bool is_stub() const { return detector_ == nullptr; }
    std::uint32_t sample_rate() const { return sample_rate_; }
    // The library handle, for tests that read the detector's own findings.
    const platform::speech_library::abi::VoiceActivityDetector* detector() const { return detector_; }
    // Whether each feed drops the detector's queued segments (nobody reads them).
    void set_clear_after_feed(bool clear) { clear_after_feed_ = clear; }

private:
    VadEngine(const platform::speech_library::Api* api, platform::speech_library::abi::VoiceActivityDetector* detector,
              std::uint32_t sample_rate)
        : api_(api), detector_(detector), sample_rate_(sample_rate) {}

    const platform::speech_library::Api* api_ = nullptr;
    platform::speech_library::abi::VoiceActivityDetector* detector_ = nullptr;
    std::uint32_t sample_rate_ = 16000;
    bool clear_after_feed_ = true;
};

}  // namespace murmo::vad
