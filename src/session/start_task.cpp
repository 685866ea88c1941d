/*
 * Builds a session's pipeline on a blocking thread, stores it in the shared slots, and turns
 * recognised pieces into page events and live transcript text. A build ends either in
 * report_build_failure or in adopt_pipeline, and both send true on pipeline_ready as their last
 * step, which releases a stop that is waiting for the build. The generation captured at the start
 * is compared with the shared counter before a result is stored or an error shown, so a start that
 * is already out of date drops its outcome.
 */
#include "session/start_task.hpp"

#include <exception>
#include <utility>

#include "base/logging.hpp"

namespace murmo::session {

namespace {

constexpr const char* kTarget = "murmo_lib::session::manager";
constexpr std::chrono::milliseconds kForwarderPoll{100};
constexpr std::uint32_t kTargetRate = 16000;

OrderedJson chunk_json(const stt::TranscriptChunk& chunk) {
    OrderedJson json;
    json["text"] = chunk.text;
    json["segment_id"] = chunk.segment_id;
    json["is_final"] = chunk.is_final;
    json["duration_ms"] = chunk.duration_ms;
    return json;
}

// A failure of an outdated start is logged and still releases the ready flag, but it neither
// resets the state nor reaches the pages.
void report_build_failure(const StartTask& task, const std::string& message) {
    log::error(kTarget, "Pipeline start failed: {}", message);
    bool current = false;
    {
        // The comparison and the reset share one hold of the state lock, so no other holder of
        // that lock can change the state between them. The events go out after the release.
        auto state = task.session_state->lock();
        current = task.session_generation->load() == task.generation;
        if (current) *state = SessionState::Idle;
    }
    if (current) {
        // A default SessionEvent is Idle with no optional fields, so the payload is just {"state":
        // "idle"}.
        task.app->emit("session:state_changed", to_json(SessionEvent{}));
        task.app->emit("session:error",
                       to_json(SessionErrorEvent{message, std::string(kPipelineStartFailed)}));
    }
    task.pipeline_ready->send(true);
}

void adopt_pipeline(const StartTask& task, pipeline::Started started) {
    if (task.session_generation->load() != task.generation) {
        log::info(kTarget, "Session generation changed during pipeline init, dropping stale pipeline");
        task.pipeline_ready->send(true);
        return;  // the engine, the receiver and then the handle go with `started`
    }
    // A start that brings no engine leaves the cached one in place for a later start.
    if (started.engine) task.stt_engine_cache->set(started.engine);
    std::optional<PipelineHandle> replaced;
    {
        auto slot = task.pipeline->lock();
        replaced = std::exchange(*slot, std::move(started.handle));
    }
    replaced.reset();  // an earlier session's pipeline, stopped outside the lock
    auto forwarder = spawn_forwarder(*task.app, std::move(started.transcripts), task.transcript);
    // An older forwarder is let go, not aborted: it ends with its own pipeline.
    task.transcript_forwarder->set(std::move(forwarder));
    // Sent only once both slots are filled: a stop that wakes on this flag takes the pipeline and
    // the forwarder out of them, and would find them empty if it woke sooner.
    task.pipeline_ready->send(true);
}

void run_start_task(const StartTask& task) {
    auto cached = task.stt_engine_cache->copy();
    // The result must outlive the try block, so it begins as a failure; pipeline::start overwrites
    // it, or the catch returns.
    Result<pipeline::Started> started = fail(AppError::session("pipeline not started"));
    // A thrown std::exception takes the same path as a returned error. Without that the ready flag
    // would stay unsent and a stop would wait out its whole limit.
    try {
        started = pipeline::start(task.vad, task.stt, task.device_name, kTargetRate, std::move(cached),
                                  task.audio_host,
                                  recogniser_failure_reporter(*task.app, task.session_generation, task.generation,
                                                              task.endpoint_error));
    } catch (const std::exception& failure) {
        report_build_failure(task, fmt::format("Pipeline task panicked: {}", failure.what()));
        return;
    }
    if (!started) {
        report_build_failure(task, started.error().to_string());
        return;
    }
    adopt_pipeline(task, std::move(*started));
}

}  // namespace

void spawn_start_task(StartTask task) {
    // The build waits for the microphone and may load a model: the blocking pool runs it.
    runtime::spawn_blocking([task = std::move(task)] { run_start_task(task); });
}

pipeline::RecogniserFailed recogniser_failure_reporter(framework::App& app,
                                                       std::shared_ptr<std::atomic<std::uint64_t>> session_generation,
                                                       std::uint64_t generation, std::optional<AppError> endpoint_error) {
    // Held through a shared pointer so that copies of the callback share one flag; a flag stored
    // by value would let each copy report once.
    auto reported = std::make_shared<std::atomic<bool>>(false);
    // The app is captured by reference and must outlive the callback.
    return [&app, session_generation, generation, endpoint_error, reported](const AppError& error) {
        // An outdated failure returns before it touches the flag. Otherwise exchange hands back
        // the old value: the first call gets false and reports, a later or simultaneous one gets
        // true and returns.
        if (session_generation->load() != generation || reported->exchange(true)) return;
        // The unresolved endpoint is the reason the user can act on, not the refused
        // connection that followed from it.
        const std::string message = endpoint_error ? endpoint_error->to_string() : error.to_string();
        app.emit("session:error", to_json(SessionErrorEvent{message, std::string(kSttFailed)}));
    };
}

runtime::TaskHandle spawn_forwarder(framework::App& app, pipeline::TranscriptReceiver transcripts,
                                    SharedSlot<std::string> transcript) {
    return runtime::spawn_awaitable([&app, transcripts, transcript](std::stop_token stop) {
        while (!stop.stop_requested()) {
            stt::TranscriptChunk chunk;
            // The time limit is what lets an abort through while nobody speaks: the loop looks at
            // the stop request again after at most 100 ms of silence.
            auto status = transcripts->recv_for(kForwarderPoll, chunk);
            if (status == runtime::RecvStatus::Timeout) continue;
            if (status == runtime::RecvStatus::Closed) return;
            app.emit("stt:transcript_chunk", chunk_json(chunk));
            // Locked only for the append and released at the end of each round, so a reader of the
            // transcript does not wait while the next piece is awaited.
            auto text = transcript->lock();
            // "hello" followed by "world" gives "hello world"; the first piece gets no leading
            // space.
            if (!text->empty()) *text += ' ';
            *text += chunk.text;
        }
    });
}

}  // namespace murmo::session
