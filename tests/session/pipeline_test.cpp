// The pipeline with the real speech library (Silero and the synthetic recogniser), the
// file-backed capture source and a fake cloud recogniser.

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "session/pipeline.hpp"
#include "session/session_fixtures.hpp"
#include "support/fake_volc_server.hpp"

namespace murmo::session {
namespace {

using namespace std::chrono_literals;
namespace speech = test::speech;

vad::VadConfig silero() {
    vad::VadConfig config;
    config.model_path = speech::vad_model_path().string();
    return config;
}

stt::SttConfig synthetic(std::string language = "en-US") {
    auto dir = speech::sensevoice_model_dir();
    stt::SttConfig config;
    config.language = std::move(language);
    config.model_path = (dir / "model.onnx").string();
    config.tokens_path = (dir / "tokens.txt").string();
    return config;
}

// Reads transcript chunks until `count` arrived or the channel ended (bounded).
std::vector<stt::TranscriptChunk> receive(stt::TranscriptChannel& channel, std::size_t count,
                                          std::chrono::milliseconds limit = 30s) {
    std::vector<stt::TranscriptChunk> chunks;
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (chunks.size() < count && std::chrono::steady_clock::now() < deadline) {
        stt::TranscriptChunk chunk;
        auto status = channel.recv_for(50ms, chunk);
        if (status == runtime::RecvStatus::Closed) break;
        if (status == runtime::RecvStatus::Item) chunks.push_back(std::move(chunk));
    }
    return chunks;
}

// Every test leaves no stage of its pipelines running: a recogniser still decoding when the
// process ends would take the library down with it.
class Pipeline : public ::testing::Test {
protected:
    void TearDown() override { runtime::wait_idle(); }
};

// One sentence with a second of silence before and after, played in real time.
std::shared_ptr<test::TrackedHost> sentence_host() {
    auto wav = speech::spoken_wav("session_sentence", "The quick brown fox jumps over the lazy dog.", 1.0);
    return std::make_shared<test::TrackedHost>(platform::audio_input::FileSourceOptions{wav, "File input", 1600, 1.0});
}

TEST_F(Pipeline, LocalShapeRecognisesWhatWasSaidWhenDrainedAndHandsBackItsRecogniser) {
    auto host = sentence_host();
    auto started = pipeline::start(silero(), synthetic(), std::nullopt, 16000, nullptr, host);
    ASSERT_TRUE(started) << started.error().to_string();
    ASSERT_TRUE(started->engine);
    EXPECT_EQ(started->engine->kind(), stt::SttEngine::Kind::SenseVoice);

    // Stopped in the middle of the sentence: the open segment still reaches the recogniser.
    std::this_thread::sleep_for(2s);
    started->handle.drain(10s);
    auto chunks = receive(*started->transcripts, 2, 10s);
    ASSERT_EQ(chunks.size(), 1u);
    EXPECT_EQ(chunks[0].segment_id, 0u);
    EXPECT_TRUE(chunks[0].text.starts_with("speech")) << chunks[0].text;
    EXPECT_GT(chunks[0].duration_ms, 500u);
    EXPECT_EQ(host->microphone->closed, 1);
    EXPECT_TRUE(started->transcripts->is_closed());
}

TEST_F(Pipeline, ReusesARecogniserMadeForTheSameModelAndLanguageOnly) {
    auto host = test::speech_host(1.0);
    auto first = pipeline::start(silero(), synthetic("en-US"), std::nullopt, 16000, nullptr, host);
    ASSERT_TRUE(first) << first.error().to_string();
    auto cached = first->engine;
    first.value().handle = PipelineHandle(nullptr, std::nullopt, std::nullopt, nullptr);

    test::LogCapture logs;
    auto same = pipeline::start(silero(), synthetic("en_GB"), std::nullopt, 16000, cached, host);
    ASSERT_TRUE(same);
    EXPECT_EQ(same->engine, cached);
    EXPECT_TRUE(logs.contains("Pipeline: reusing cached SttEngine"));

    auto other = pipeline::start(silero(), synthetic("zh-CN"), std::nullopt, 16000, cached, host);
    ASSERT_TRUE(other);
    EXPECT_NE(other->engine, cached);
    EXPECT_TRUE(logs.contains(
        "Pipeline: cached engine mismatch (cached model=sensevoice-small lang=en, want model=sensevoice-small "
        "lang=zh), creating new"))
        << logs.text();
}

TEST_F(Pipeline, ReuseComparesWithWhatAFreshRecogniserWouldCarry) {
    // A stub kept from before the model was installed is not reused once it is.
    stt::SttConfig bare;
    bare.language = "zh-CN";
    auto stub = stt::SttEngine::create(bare);
    ASSERT_TRUE(stub);
    EXPECT_TRUE(pipeline::can_reuse(**stub, bare));
    auto installed = synthetic("zh-CN");
    EXPECT_FALSE(pipeline::can_reuse(**stub, installed));

    // Whisper keeps the language as the user chose it.
    stt::SttConfig whisper;
    whisper.model_id = "whisper-medium";
    whisper.language = "zh-CN";
    auto whisper_stub = stt::SttEngine::create(whisper);
    ASSERT_TRUE(whisper_stub);
    EXPECT_TRUE(pipeline::can_reuse(**whisper_stub, whisper));
    whisper.language = "zh-TW";
    EXPECT_FALSE(pipeline::can_reuse(**whisper_stub, whisper));
}

TEST_F(Pipeline, CloudShapeStreamsToTheServiceAndSendsItsFinalText) {
    test::FakeVolcScript script;
    script.after_last = {test::volc_text_frame(-3, "你好，世界")};
    test::FakeVolcServer server(script);
    stt::SttConfig config;
    stt::VolcAsrRuntimeConfig cloud;
    cloud.app_id = "app";
    cloud.access_token = "token";
    cloud.resource_id = "volc.seedasr.sauc.duration";
    cloud.language = "zh-CN";
    cloud.endpoint = server.url();
    config.provider = stt::CloudProvider{cloud};

    auto host = test::speech_host();
    auto cached = stt::SttEngine::create(stt::SttConfig{});
    int failures = 0;
    auto started = pipeline::start(silero(), config, std::nullopt, 16000, *cached, host,
                                   [&](const AppError&) { ++failures; });
    ASSERT_TRUE(started) << started.error().to_string();
    EXPECT_EQ(started->engine, nullptr);
    EXPECT_EQ(cached->use_count(), 1);  // the cached recogniser was let go of

    std::this_thread::sleep_for(300ms);
    started->handle.drain(10s);
    auto chunks = receive(*started->transcripts, 2, 10s);
    ASSERT_EQ(chunks.size(), 1u);
    EXPECT_EQ(chunks[0], (stt::TranscriptChunk{"你好，世界", 0, true, 0}));
    EXPECT_TRUE(server.wait_finished());
    EXPECT_FALSE(server.record().audio_frames.empty());
    EXPECT_EQ(failures, 0);
}

TEST_F(Pipeline, AFailedStartSaysWhyAndLeavesNoMicrophoneOpen) {
    auto host = test::speech_host();
    auto missing = pipeline::start(silero(), synthetic(), std::string("No such mic"), 16000, nullptr, host);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().to_string(), "Audio error: Device not found: No such mic");

    auto broken = test::speech_host();
    broken->throw_on_open = true;
    auto exited = pipeline::start(silero(), synthetic(), std::nullopt, 16000, nullptr, broken);
    ASSERT_FALSE(exited);
    EXPECT_EQ(exited.error().to_string(), "Audio error: Capture thread exited unexpectedly");

    // The detector fails after the microphone opened: the capture thread still ends.
    vad::VadConfig bad = silero();
    bad.model_path = "/nonexistent/silero_vad.onnx";
    auto no_vad = pipeline::start(bad, synthetic(), std::nullopt, 16000, nullptr, host);
    ASSERT_FALSE(no_vad);
    EXPECT_EQ(host->microphone->opened, 1);
    EXPECT_TRUE(test::eventually([&] { return host->microphone->closed == 1; }, 2s));
}

TEST_F(Pipeline, ADroppedHandleClosesTheMicrophoneAndEndsEveryStage) {
    auto host = test::speech_host(1.0);
    auto started = pipeline::start(silero(), synthetic(), std::nullopt, 16000, nullptr, host);
    ASSERT_TRUE(started);
    auto transcripts = started->transcripts;
    auto dropped_at = std::chrono::steady_clock::now();
    started.value().handle = PipelineHandle(nullptr, std::nullopt, std::nullopt, nullptr);
    ASSERT_TRUE(test::eventually([&] { return host->microphone->closed == 1; }, 2s));
    // The capture thread looks at the flag every 100 ms; a second means it never did.
    EXPECT_LT(host->microphone->closed_at() - dropped_at, 1s);
    EXPECT_TRUE(transcripts->is_closed());
}

TEST_F(Pipeline, AFullNextStageDoesNotKeepTheMicrophoneOpenAfterTheStopFlag) {
    // The service never answers the opening request, so nothing reads the audio channel and
    // the capture thread finds it full.
    test::FakeVolcScript script;
    script.opening = test::FakeVolcScript::Opening::Silence;
    test::FakeVolcServer server(script);
    stt::SttConfig config;
    stt::VolcAsrRuntimeConfig cloud;
    cloud.app_id = "app";
    cloud.access_token = "token";
    cloud.endpoint = server.url();
    config.provider = stt::CloudProvider{cloud};

    auto host = test::speech_host();  // the whole file at once: far more than 64 chunks
    auto started = pipeline::start(silero(), config, std::nullopt, 16000, nullptr, host);
    ASSERT_TRUE(started);
    std::this_thread::sleep_for(300ms);
    auto stopped_at = std::chrono::steady_clock::now();
    started->handle.drain(200ms);  // sets the flag; the cloud task overruns and is let go
    ASSERT_TRUE(test::eventually([&] { return host->microphone->closed == 1; }, 5s));
    EXPECT_LT(host->microphone->closed_at() - stopped_at, 1s);
}

TEST_F(Pipeline, HandleDrainWaitsForEachTaskUpToTheLimitAndLetsAnOverrunningOneGo) {
    std::promise<void> release;
    auto released = release.get_future().share();
    auto saw_abort = std::make_shared<std::atomic<bool>>(false);
    auto hung = runtime::spawn_blocking_awaitable([released, saw_abort](std::stop_token stop) {
        released.wait();
        saw_abort->store(stop.stop_requested());
    });
    auto quick = runtime::spawn_awaitable([](std::stop_token) {});
    auto stop = std::make_shared<std::atomic<bool>>(false);
    int closed = 0;
    {
        PipelineHandle handle(stop, quick, hung, [&closed] { ++closed; });
        auto began = std::chrono::steady_clock::now();
        handle.drain(300ms);
        auto took = std::chrono::steady_clock::now() - began;
        EXPECT_GE(took, 300ms);
        EXPECT_LT(took, 3s);
        EXPECT_TRUE(stop->load());
        EXPECT_FALSE(hung.is_finished());
    }
    EXPECT_EQ(closed, 1);  // dropping the drained handle still closes its channels
    release.set_value();
    EXPECT_TRUE(hung.wait_for(10s));
    EXPECT_FALSE(saw_abort->load());
}

}  // namespace
}  // namespace murmo::session
