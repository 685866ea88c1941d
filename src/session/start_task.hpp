#pragma once
// The background half of a session start: builds the pipeline on the blocking pool, then
// either hands it to the shared state (and starts the transcript forwarder) or, when the
// session has moved on meanwhile, throws it away. The readiness flag turns true at its end,
// whatever the outcome.

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "error/app_error.hpp"
#include "framework/app.hpp"
#include "platform/audio_input/audio_input.hpp"
#include "runtime/locked.hpp"
#include "runtime/runtime.hpp"
#include "runtime/watch.hpp"
#include "session/pipeline.hpp"
#include "session/types.hpp"
#include "stt/types.hpp"
#include "vad/types.hpp"

namespace murmo::session {

template <class T>
using SharedSlot = std::shared_ptr<runtime::Locked<T>>;

struct StartTask {
    framework::App* app = nullptr;
    SharedSlot<SessionState> session_state;
    SharedSlot<std::optional<PipelineHandle>> pipeline;
    SharedSlot<std::string> transcript;
    SharedSlot<std::optional<runtime::TaskHandle>> transcript_forwarder;
    std::shared_ptr<runtime::Watch<bool>> pipeline_ready;
    std::shared_ptr<std::atomic<std::uint64_t>> session_generation;
    SharedSlot<std::shared_ptr<stt::SttEngine>> stt_engine_cache;

    vad::VadConfig vad;
    stt::SttConfig stt;
    std::optional<AppError> endpoint_error;
    std::optional<std::string> device_name;  // none: the system's default input
    std::uint64_t generation = 0;
    std::shared_ptr<platform::audio_input::AudioHost> audio_host;
};

void spawn_start_task(StartTask task);

// What the pipeline calls when its recogniser fails: `session:error` with the code
// "stt_failed", once, and only while the start's generation is still the current one. When
// the cloud endpoint could not be resolved, that reason is the message.
pipeline::RecogniserFailed recogniser_failure_reporter(framework::App& app,
                                                       std::shared_ptr<std::atomic<std::uint64_t>> session_generation,
                                                       std::uint64_t generation, std::optional<AppError> endpoint_error);

// Sends every transcript chunk to the pages and appends its text to the live transcript
// (one space between pieces) until the channel ends or the task is aborted.
runtime::TaskHandle spawn_forwarder(framework::App& app, pipeline::TranscriptReceiver transcripts,
                                    SharedSlot<std::string> transcript);

}  // namespace murmo::session
