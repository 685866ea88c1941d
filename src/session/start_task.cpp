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

// Reports a recogniser that failed while its session runs: once, and only while that
// session is still the current one. When the cloud endpoint could not be resolved, that is
// the reason the user needs to see, not the refused connection that followed from it.
pipeline::RecogniserFailed failure_reporter(const StartTask& task) {
    auto reported = std::make_shared<std::atomic<bool>>(false);
    return [app = task.app, generation = task.session_generation, current = task.generation,
            endpoint_error = task.endpoint_error, reported](const AppError& error) {
        if (generation->load() != current || reported->exchange(true)) return;
        const std::string message = endpoint_error ? endpoint_error->to_string() : error.to_string();
        app->emit("session:error", to_json(SessionErrorEvent{message, std::string(kSttFailed)}));
    };
}

void report_build_failure(const StartTask& task, const std::string& message) {
    log::error(kTarget, "Pipeline start failed: {}", message);
    bool current = false;
    {
        auto state = task.session_state->lock();
        current = task.session_generation->load() == task.generation;
        if (current) *state = SessionState::Idle;
    }
    if (current) {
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
    task.pipeline_ready->send(true);
}

void run_start_task(const StartTask& task) {
    auto cached = task.stt_engine_cache->copy();
    Result<pipeline::Started> started = fail(AppError::session("pipeline not started"));
    try {
        started = pipeline::start(task.vad, task.stt, task.device_name, kTargetRate, std::move(cached),
                                  task.audio_host, failure_reporter(task));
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

runtime::TaskHandle spawn_forwarder(framework::App& app, pipeline::TranscriptReceiver transcripts,
                                    SharedSlot<std::string> transcript) {
    return runtime::spawn_awaitable([&app, transcripts, transcript](std::stop_token stop) {
        while (!stop.stop_requested()) {
            stt::TranscriptChunk chunk;
            auto status = transcripts->recv_for(kForwarderPoll, chunk);
            if (status == runtime::RecvStatus::Timeout) continue;
            if (status == runtime::RecvStatus::Closed) return;
            app.emit("stt:transcript_chunk", chunk_json(chunk));
            auto text = transcript->lock();
            if (!text->empty()) *text += ' ';
            *text += chunk.text;
        }
    });
}

}  // namespace murmo::session
