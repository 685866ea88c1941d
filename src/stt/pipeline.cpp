/*
 * Turns speech segments into transcript chunks, one after another. The loop takes a segment, hands
 * it to the blocking pool, polls the future and sends the text before it takes the next, so chunks
 * leave in segment order. Waits are cut into short slices, and the stop token is looked at between
 * them.
 */
#include "stt/pipeline.hpp"

#include <chrono>
#include <exception>
#include <future>
#include <thread>

#include "runtime/runtime.hpp"

namespace murmo::stt {

namespace {

// Bounds how long a receive or a wait for a transcription goes on before the stop token is checked
// again.
constexpr std::chrono::milliseconds kStopCheck{50};

std::uint64_t saturating_sub(std::uint64_t a, std::uint64_t b) { return a > b ? a - b : 0; }

// Waits for room like a plain send, but gives up when the stage is asked to stop, so that an
// aborted session never leaves the stage blocked on a forwarder that stopped reading.
bool send_unless_stopped(TranscriptChannel& out, const TranscriptChunk& chunk, const std::stop_token& stop) {
    while (!stop.stop_requested()) {
        // Closed is told apart from full here, because only a full channel is worth another try.
        if (out.is_closed()) return false;
        if (out.try_send(chunk)) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

}  // namespace

VoidResult SttPipeline::run(std::shared_ptr<const Transcribe> engine, std::shared_ptr<SegmentChannel> segments,
                            std::shared_ptr<TranscriptChannel> transcripts, std::stop_token stop) {
    // The destructor runs on every return below, so no early exit can leave a peer waiting on an
    // open channel.
    struct CloseOnExit {
        SegmentChannel& in;
        TranscriptChannel& out;
        ~CloseOnExit() {
            in.close();
            out.close();
        }
    } close_on_exit{*segments, *transcripts};

    std::uint32_t next_segment_id = 0;
    while (!stop.stop_requested()) {
        vad::SpeechSegment segment;
        auto status = segments->recv_for(kStopCheck, segment);
        if (status == runtime::RecvStatus::Timeout) continue;
        if (status == runtime::RecvStatus::Closed) return {};

        const std::uint64_t duration_ms = saturating_sub(segment.end_ms, segment.start_ms);
        // The task shares ownership of the segment and the engine, so both outlive this call when
        // a stop abandons a running transcription.
        auto shared_segment = std::make_shared<vad::SpeechSegment>(std::move(segment));
        auto pending = runtime::run_blocking([engine, shared_segment]() -> Result<std::string> {
            return engine->transcribe(shared_segment->samples, shared_segment->sample_rate);
        });
        while (pending.wait_for(kStopCheck) != std::future_status::ready) {
            if (stop.stop_requested()) return {};
        }
        Result<std::string> text = std::string();
        // get() rethrows what the task threw, while an error the engine returned normally is
        // handled after it.
        try {
            text = pending.get();
        } catch (const std::exception& e) {
            return fail(AppError::stt(e.what()));
        } catch (...) {
            return fail(AppError::stt("transcription task failed"));
        }
        if (!text) return fail(text.error());
        // Empty text uses up no id, so the chunks sent are numbered 0, 1, 2 without gaps.
        if (text->empty()) continue;

        const TranscriptChunk chunk{std::move(*text), next_segment_id, true, duration_ms};
        if (!send_unless_stopped(*transcripts, chunk, stop)) return {};
        ++next_segment_id;
    }
    return {};
}

}  // namespace murmo::stt
