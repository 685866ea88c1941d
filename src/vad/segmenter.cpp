/*
 * Cuts a stream of audio chunks into speech segments on the thread that calls run. Each received
 * chunk goes to handle_chunk, which asks the engine about it and then files it either in the
 * pre-roll or in the open segment's buffer; send_segment moves a finished buffer to the output
 * channel. in_speech_ says which of the two buffers is in use, and silence_started_ms_ is set only
 * while an open segment is in a quiet stretch. All times come from the chunks' own timestamps, not
 * from a clock read here.
 */
#include "vad/segmenter.hpp"

#include <algorithm>
#include <chrono>

namespace murmo::vad {

namespace {

// Timestamps are unsigned, so one that steps backwards would wrap to a huge difference; here it
// counts as 0.
std::uint64_t saturating_sub(std::uint64_t a, std::uint64_t b) { return a > b ? a - b : 0; }

// How often a waiting segmenter looks at its stop token.
constexpr std::chrono::milliseconds kStopCheck{50};

}  // namespace

VadSegmenter::VadSegmenter(std::unique_ptr<IsSpeech> engine, std::uint32_t min_silence_ms,
                           std::shared_ptr<ChunkChannel> input, std::shared_ptr<SegmentChannel> output)
    : engine_(std::move(engine)), min_silence_ms_(min_silence_ms), input_(std::move(input)), output_(std::move(output)) {
    pre_roll_.reserve(kMaxPreRollSamples + 1);
}

bool VadSegmenter::send_segment(std::uint64_t end_ms) {
    SpeechSegment segment{std::move(speech_buffer_), speech_start_ms_, end_ms, sample_rate_};
    // A moved-from vector has no guaranteed content, and run relies on an empty buffer to mean
    // that nothing is left to send.
    speech_buffer_ = {};
    return output_->send(std::move(segment));
}

Result<VadSegmenter::Step> VadSegmenter::handle_chunk(audio::AudioChunk chunk) {
    sample_rate_ = chunk.sample_rate;
    last_timestamp_ms_ = chunk.timestamp_ms;

    auto speech = engine_->is_speech(chunk.samples, chunk.sample_rate);
    if (!speech) return fail(speech.error());

    if (*speech && !in_speech_) {
        in_speech_ = true;
        // With audio held back, the segment starts at the oldest held sample rather than at this
        // chunk.
        speech_start_ms_ = pre_roll_.empty() ? chunk.timestamp_ms : pre_roll_start_ms_;
        speech_buffer_.clear();
        speech_buffer_.insert(speech_buffer_.end(), pre_roll_.begin(), pre_roll_.end());
        pre_roll_.clear();
        silence_started_ms_.reset();
    }

    if (!in_speech_) {
        pre_roll_.insert(pre_roll_.end(), chunk.samples.begin(), chunk.samples.end());
        if (pre_roll_.size() > kMaxPreRollSamples) {
            // Keep the newest samples, moved to the front of the same allocation.
            pre_roll_.erase(pre_roll_.begin(), pre_roll_.end() - static_cast<std::ptrdiff_t>(kMaxPreRollSamples));
        }
        // Capture never sends a rate of 0; should one arrive, it must not divide by zero.
        const std::uint64_t held_ms =
            sample_rate_ == 0 ? 0 : static_cast<std::uint64_t>(pre_roll_.size()) * 1000 / sample_rate_;
        // At 16 kHz a full pre-roll of 4800 samples is 300 ms, so a chunk stamped 10000 puts its
        // start at 9700.
        pre_roll_start_ms_ = saturating_sub(chunk.timestamp_ms, held_ms);
        return Step::Continue;
    }

    // Quiet chunks are kept too while a segment is open, so short pauses and the closing silence
    // stay in it.
    speech_buffer_.insert(speech_buffer_.end(), chunk.samples.begin(), chunk.samples.end());
    if (*speech) {
        silence_started_ms_.reset();
        return Step::Continue;
    }

    bool close = false;
    if (silence_started_ms_) {
        // Silence is measured from the stamp of the first quiet chunk: with 800 ms and silence
        // from 5000, the chunk stamped 5800 closes the segment.
        close = saturating_sub(chunk.timestamp_ms, *silence_started_ms_) >= min_silence_ms_;
    } else {
        silence_started_ms_ = chunk.timestamp_ms;
        // With a minimum of 0 the first quiet chunk closes the segment at once.
        close = min_silence_ms_ == 0;
    }
    if (!close) return Step::Continue;

    in_speech_ = false;
    silence_started_ms_.reset();
    if (!send_segment(chunk.timestamp_ms)) return Step::OutputClosed;
    return Step::Continue;
}

VoidResult VadSegmenter::run(std::stop_token stop) {
    // A destructor does the closing so that every return below, errors included, releases whoever
    // waits on either channel.
    struct CloseOnExit {
        VadSegmenter& self;
        ~CloseOnExit() {
            self.input_->close();
            self.output_->close();
        }
    } close_on_exit{*this};

    while (!stop.stop_requested()) {
        audio::AudioChunk chunk;
        auto status = input_->recv_for(kStopCheck, chunk);
        if (status == runtime::RecvStatus::Timeout) continue;
        // Only a closed input sends the segment still open; a requested stop leaves the loop
        // without sending it.
        if (status == runtime::RecvStatus::Closed) {
            if (!speech_buffer_.empty()) (void)send_segment(last_timestamp_ms_);
            return {};
        }
        auto step = handle_chunk(std::move(chunk));
        if (!step) return fail(step.error());
        if (*step == Step::OutputClosed) return {};
    }
    return {};
}

}  // namespace murmo::vad
