#pragma once
// The recognition stage of a local session: each speech segment is transcribed on the
// blocking pool, one at a time, and its text sent on as a transcript chunk.

#include <memory>
#include <stop_token>

#include "error/app_error.hpp"
#include "runtime/channel.hpp"
#include "stt/engine.hpp"
#include "stt/types.hpp"
#include "vad/types.hpp"

namespace murmo::stt {

using SegmentChannel = runtime::Channel<vad::SpeechSegment>;
using TranscriptChannel = runtime::Channel<TranscriptChunk>;

struct SttPipeline {
    // Ends with success when the segment channel ends (closed by the segmenter) or the
    // transcript channel is closed, with an error when a transcription fails. Closes both
    // channels when it ends. A stop request abandons a running transcription (it finishes on
    // the blocking pool and its result is dropped).
    static VoidResult run(std::shared_ptr<const Transcribe> engine, std::shared_ptr<SegmentChannel> segments,
                          std::shared_ptr<TranscriptChannel> transcripts, std::stop_token stop = {});
};

}  // namespace murmo::stt
