#include "session/pipeline.hpp"

#include <atomic>
#include <exception>
#include <future>
#include <mutex>
#include <utility>

#include "audio/capture.hpp"
#include "audio/recorder.hpp"
#include "base/logging.hpp"
#include "runtime/never_destroyed.hpp"
#include "stt/volc_asr.hpp"
#include "vad/engine.hpp"
#include "vad/segmenter.hpp"

namespace murmo::session::pipeline {

namespace {

constexpr const char* kTarget = "murmo_lib::session::pipeline";

using AudioChannel = runtime::Channel<audio::AudioChunk>;
using StopFlag = std::shared_ptr<std::atomic<bool>>;

// Waits for room a poll interval at a time, so a full channel never keeps the capture
// thread from seeing the stop flag. False when the chunk was not sent.
bool send_until_stopped(AudioChannel& out, audio::AudioChunk& chunk, const std::atomic<bool>& stop) {
    while (true) {
        switch (out.send_for(chunk, kCapturePoll)) {
            case runtime::SendStatus::Sent: return true;
            case runtime::SendStatus::Closed: return false;
            case runtime::SendStatus::Timeout:
                if (stop.load()) return false;
                break;
        }
    }
}

void forward_chunks(audio::ChunkChannel& in, AudioChannel& out, const std::atomic<bool>& stop,
                    std::optional<audio::AudioRecorder>& recorder) {
    while (!stop.load()) {
        audio::AudioChunk chunk;
        auto status = in.recv_for(kCapturePoll, chunk);
        if (status == runtime::RecvStatus::Timeout) continue;
        if (status == runtime::RecvStatus::Closed) return;
        audio::record_chunk(recorder, chunk);
        if (!send_until_stopped(out, chunk, stop)) return;
    }
}

// The capture thread: opens the device, reports the outcome once, then forwards chunks until
// the flag is set or either neighbour is gone. The microphone closes before the audio
// channel does, and both whenever the thread ends.
void run_capture(std::shared_ptr<std::promise<VoidResult>> ready,
                 std::shared_ptr<platform::audio_input::AudioHost> host,
                 std::optional<std::string> device_name, std::uint32_t target_rate, StopFlag stop,
                 std::shared_ptr<AudioChannel> audio_out) {
    struct CloseOnExit {
        AudioChannel& channel;
        ~CloseOnExit() { channel.close(); }
    } close_on_exit{*audio_out};
    try {
        auto capture = audio::AudioCapture::start(*host, device_name, target_rate);
        if (!capture) {
            ready->set_value(fail(capture.error()));
            return;
        }
        ready->set_value({});
        auto recorder = audio::start_debug_recording();
        forward_chunks(*capture->receiver, *audio_out, *stop, recorder);
        audio::finish_debug_recording(recorder);
    } catch (const std::exception& failure) {
        // The promise breaks if nothing was reported yet: the start then says so.
        log::error(kTarget, "Capture thread failed: {}", failure.what());
    }
}

VoidResult wait_for_capture(std::future<VoidResult>& ready) {
    if (ready.wait_for(kCaptureInitLimit) != std::future_status::ready) {
        return fail(AppError::audio("Audio capture initialization timed out (10s)"));
    }
    try {
        return ready.get();
    } catch (const std::future_error&) {
        return fail(AppError::audio("Capture thread exited unexpectedly"));
    }
}

// Until dismissed, stops whatever a failing start has already started.
struct Abandon {
    StopFlag stop;
    std::function<void()> close_channels;
    std::optional<runtime::TaskHandle> vad_task;
    bool dismissed = false;
    ~Abandon() {
        if (dismissed) return;
        stop->store(true);
        if (vad_task) vad_task->abort();
        close_channels();
    }
};

void send_final_text(stt::TranscriptChannel& out, std::string text, const std::stop_token& stop) {
    stt::TranscriptChunk chunk{std::move(text), 0, true, 0};
    while (!stop.stop_requested()) {
        auto status = out.send_for(chunk, kCapturePoll);
        if (status != runtime::SendStatus::Timeout) return;
    }
}

// Loading the detector's model takes a tenth of a second or more, which a start would
// otherwise spend before its session can segment. So every local start makes the next
// session's detector in the background, and a start with the same settings takes that one.
// Each session still gets a detector of its own, fresh from the model file.
class SpareDetector {
public:
    Result<vad::VadEngine> take(const vad::VadConfig& config) {
        {
            std::lock_guard lock(mutex_);
            if (spare_ && same_settings(spare_->first, config)) {
                auto engine = std::move(spare_->second);
                spare_.reset();
                return engine;
            }
        }
        return vad::VadEngine::create(config);
    }

    void refill(const vad::VadConfig& config) {
        if (config.model_path.empty()) return;  // the stub costs nothing to make
        runtime::spawn_blocking([this, config] {
            auto made = vad::VadEngine::create(config);
            if (!made) return;  // the next start makes its own and reports why it cannot
            std::lock_guard lock(mutex_);
            spare_.emplace(config, std::move(*made));
        });
    }

private:
    static bool same_settings(const vad::VadConfig& a, const vad::VadConfig& b) {
        return a.model_path == b.model_path && a.threshold == b.threshold && a.min_silence_ms == b.min_silence_ms &&
               a.min_speech_ms == b.min_speech_ms && a.sample_rate == b.sample_rate && a.window_size == b.window_size;
    }

    std::mutex mutex_;
    std::optional<std::pair<vad::VadConfig, vad::VadEngine>> spare_;
};

SpareDetector& spare_detector() {
    // Never destroyed: a background refill may still run while the process ends.
    static runtime::NeverDestroyed<SpareDetector> spare;
    return spare.get();
}

runtime::TaskHandle spawn_cloud_task(stt::VolcAsrRuntimeConfig config, std::shared_ptr<AudioChannel> audio_in,
                                     TranscriptReceiver transcripts, RecogniserFailed on_failed) {
    auto engine = std::make_shared<const stt::VolcAsrEngine>(std::move(config));
    // Streaming waits on the network: it runs on the blocking pool.
    return runtime::spawn_blocking_awaitable([engine, audio_in, transcripts, on_failed](std::stop_token stop) {
        struct CloseOnExit {
            stt::TranscriptChannel& channel;
            ~CloseOnExit() { channel.close(); }
        } close_on_exit{*transcripts};
        auto text = stt::VolcAsrEngine::run_streaming_session(engine, audio_in);
        if (!text) {
            log::error(kTarget, "Volc ASR streaming failed: {}", text.error().to_string());
            if (on_failed && !stop.stop_requested()) on_failed(text.error());
            return;
        }
        if (!text->empty()) send_final_text(*transcripts, std::move(*text), stop);
    });
}

runtime::TaskHandle spawn_recogniser_task(std::shared_ptr<stt::SttEngine> engine,
                                          std::shared_ptr<stt::SegmentChannel> segments, TranscriptReceiver transcripts,
                                          RecogniserFailed on_failed) {
    return runtime::spawn_awaitable([engine, segments, transcripts, on_failed](std::stop_token stop) {
        auto done = stt::SttPipeline::run(engine, segments, transcripts, stop);
        if (done || stop.stop_requested()) return;
        log::error(kTarget, "STT task failed: {}", done.error().to_string());
        if (on_failed) on_failed(done.error());
    });
}

Result<std::shared_ptr<stt::SttEngine>> choose_engine(std::shared_ptr<stt::SttEngine> cached,
                                                      const stt::SttConfig& config) {
    if (cached) {
        if (can_reuse(*cached, config)) {
            log::info(kTarget, "Pipeline: reusing cached SttEngine");
            return cached;
        }
        const bool whisper = config.model_id.starts_with("whisper");
        log::info(kTarget, "Pipeline: cached engine mismatch (cached model={} lang={}, want model={} lang={}), creating new",
                  cached->model_id(), cached->language(), config.model_id,
                  whisper ? config.language : stt::normalize_language(config.language));
    }
    return stt::SttEngine::create(config);
}

}  // namespace

bool can_reuse(const stt::SttEngine& cached, const stt::SttConfig& config) {
    const bool whisper = config.model_id.starts_with("whisper");
    const std::string language = whisper ? config.language : stt::normalize_language(config.language);
    if (cached.model_id() != config.model_id || cached.language() != language) return false;
    const bool names_model = whisper ? !config.encoder_path.empty() : !config.model_path.empty();
    return !(cached.kind() == stt::SttEngine::Kind::Stub && names_model);
}

Result<Started> start(const vad::VadConfig& vad_config, stt::SttConfig stt_config,
                      const std::optional<std::string>& device_name, std::uint32_t target_rate,
                      std::shared_ptr<stt::SttEngine> cached,
                      std::shared_ptr<platform::audio_input::AudioHost> host,
                      RecogniserFailed on_recogniser_failed) {
    auto stop = std::make_shared<std::atomic<bool>>(false);
    auto audio_channel = std::make_shared<AudioChannel>(kAudioCapacity);
    auto segments = std::make_shared<stt::SegmentChannel>(kSegmentCapacity);
    auto transcripts = std::make_shared<stt::TranscriptChannel>(kTranscriptCapacity);
    auto close_channels = [audio_channel, segments, transcripts] {
        audio_channel->close();
        segments->close();
        transcripts->close();
    };
    Abandon abandon{stop, close_channels, std::nullopt};

    auto ready = std::make_shared<std::promise<VoidResult>>();
    auto ready_future = ready->get_future();
    // The capture thread is never joined: it ends on its own once the flag is set or its
    // consumer is gone.
    // The thread holds the only promise: if it ends without reporting, the wait sees so.
    runtime::spawn_blocking([ready = std::move(ready), host, device_name, target_rate, stop, audio_channel]() mutable {
        run_capture(std::move(ready), std::move(host), std::move(device_name), target_rate, std::move(stop),
                    std::move(audio_channel));
    });
    if (auto opened = wait_for_capture(ready_future); !opened) return fail(opened.error());

    if (auto* cloud = std::get_if<stt::CloudProvider>(&stt_config.provider)) {
        auto task = spawn_cloud_task(cloud->config, audio_channel, transcripts, std::move(on_recogniser_failed));
        abandon.dismissed = true;
        cached.reset();  // the cache slot itself keeps it for a later local session
        return Started{PipelineHandle(stop, std::nullopt, std::move(task), close_channels), transcripts, nullptr};
    }

    auto detector = spare_detector().take(vad_config);
    if (!detector) return fail(detector.error());
    spare_detector().refill(vad_config);
    auto segmenter = std::make_shared<vad::VadSegmenter>(std::make_unique<vad::VadEngine>(std::move(*detector)),
                                                         vad_config.min_silence_ms, audio_channel, segments);
    abandon.vad_task = runtime::spawn_awaitable([segmenter](std::stop_token token) {
        if (auto done = segmenter->run(token); !done) log::error(kTarget, "VAD task failed: {}", done.error().to_string());
    });

    auto engine = choose_engine(std::move(cached), stt_config);
    if (!engine) return fail(engine.error());
    auto stt_task = spawn_recogniser_task(*engine, segments, transcripts, std::move(on_recogniser_failed));
    abandon.dismissed = true;
    return Started{PipelineHandle(stop, abandon.vad_task, std::move(stt_task), close_channels), transcripts,
                   std::move(*engine)};
}

}  // namespace murmo::session::pipeline
