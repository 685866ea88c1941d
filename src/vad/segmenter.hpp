#pragma once
// Turns the stream of captured chunks into speech segments: a segment opens on speech with
// up to 0.3 s of the audio before it, closes after enough silence, and whatever is open when
// the input ends is sent as the last segment.

#include <cstdint>
#include <memory>
#include <optional>
#include <stop_token>
#include <vector>

#include "audio/types.hpp"
#include "error/app_error.hpp"
#include "runtime/channel.hpp"
#include "vad/engine.hpp"
#include "vad/types.hpp"

namespace murmo::vad {

using ChunkChannel = runtime::Channel<audio::AudioChunk>;
using SegmentChannel = runtime::Channel<SpeechSegment>;

class VadSegmenter {
public:
    static constexpr std::size_t kMaxPreRollSamples = 4800;

    VadSegmenter(std::unique_ptr<IsSpeech> engine, std::uint32_t min_silence_ms, std::shared_ptr<ChunkChannel> input,
                 std::shared_ptr<SegmentChannel> output);

    // Runs until the input ends (its sender closed it), the output is closed, the engine
    // fails or the token asks to stop. Closes both channels when it ends. The token is seen
    // between chunks; a segmenter waiting for room on a full output is released by closing
    // that output.
    VoidResult run(std::stop_token stop = {});

private:
    enum class Step { Continue, OutputClosed };
    Result<Step> handle_chunk(audio::AudioChunk chunk);
    bool send_segment(std::uint64_t end_ms);

    std::unique_ptr<IsSpeech> engine_;
    std::optional<std::uint64_t> silence_started_ms_;
    std::vector<float> speech_buffer_;
    std::vector<float> pre_roll_;
    std::uint64_t speech_start_ms_ = 0;
    std::uint64_t last_timestamp_ms_ = 0;
    std::uint64_t pre_roll_start_ms_ = 0;
    std::uint32_t sample_rate_ = 16000;
    std::uint32_t min_silence_ms_;
    bool in_speech_ = false;
    std::shared_ptr<ChunkChannel> input_;
    std::shared_ptr<SegmentChannel> output_;
};

}  // namespace murmo::vad
