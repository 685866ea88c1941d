// The whole local path as a session drives it: capture from the file-backed source, a
// capture thread forwarding chunks (and writing the debug recording), the segmenter with the
// Silero detector and the recognition stage with the synthetic model.

#include <gtest/gtest.h>

#include <thread>

#include "audio/capture.hpp"
#include "audio/recorder.hpp"
#include "platform/audio_input/file_host.hpp"
#include "runtime/runtime.hpp"
#include "speech_fixtures/speech_fixtures.hpp"
#include "stt/engine.hpp"
#include "stt/pipeline.hpp"
#include "support/test_env.hpp"
#include "vad/engine.hpp"
#include "vad/segmenter.hpp"

namespace murmo {
namespace {

namespace speech = test::speech;

TEST(LocalPipeline, SpeechFromTheCaptureSourceBecomesOneTranscriptChunk) {
    test::TempDir dir;
    // Both variables are set before the capture thread starts its debug recording, and stay set
    // until the test ends.
    test::ScopedEnv record(audio::kRecordAudioVariable, "1");
    test::ScopedEnv record_dir(audio::kRecordDirVariable, (dir.path() / "recordings").string());

    auto wav = speech::two_utterances_wav();
    platform::audio_input::FileAudioHost host({wav, "File input", 1024, 0.0});
    auto capture = audio::AudioCapture::start(host, std::nullopt, 16000);
    ASSERT_TRUE(capture) << capture.error().to_string();

    vad::VadConfig vad_config;
    vad_config.model_path = speech::vad_model_path().string();
    auto vad_engine = vad::VadEngine::create(vad_config);
    ASSERT_TRUE(vad_engine) << vad_engine.error().to_string();
    // Creation can succeed with a stub, so success alone would not show that the Silero model is
    // in use.
    ASSERT_FALSE(vad_engine->is_stub());

    auto model = speech::sensevoice_model_dir();
    stt::SttConfig stt_config;
    stt_config.language = "en-US";
    stt_config.model_path = (model / "model.onnx").string();
    stt_config.tokens_path = (model / "tokens.txt").string();
    // get() waits for the build to finish, so the engine is ready before any thread starts.
    auto built = runtime::run_blocking([&] { return stt::SttEngine::create(stt_config); }).get();
    ASSERT_TRUE(built) << built.error().to_string();
    std::shared_ptr<const stt::Transcribe> engine = *built;

    auto chunks = std::make_shared<vad::ChunkChannel>(64);
    auto segments = std::make_shared<vad::SegmentChannel>(16);
    auto transcripts = std::make_shared<stt::TranscriptChannel>(16);

    // The capture thread: forward every chunk, recording it first, until the source ends.
    const std::size_t expected_samples = speech::read_wav(wav).samples.size();
    // The receiver is copied, everything else is captured by reference; the joins below keep those
    // locals alive for as long as the threads need them.
    std::thread capture_thread([&, receiver = capture->receiver] {
        auto recorder = audio::start_debug_recording();
        std::size_t forwarded = 0;
        audio::AudioChunk chunk;
        // Ends once the whole file has been forwarded. If the source stalls, 100 ms without a
        // chunk ends it too, and the missing samples then show up in the file size check.
        while (forwarded < expected_samples &&
               receiver->recv_for(std::chrono::milliseconds(100), chunk) == runtime::RecvStatus::Item) {
            // Recording and counting come before the send, which moves the samples out of the
            // chunk.
            audio::record_chunk(recorder, chunk);
            forwarded += chunk.samples.size();
            if (!chunks->send(std::move(chunk))) break;
        }
        // Finished before the thread ends, so the checks after the join read a complete file.
        audio::finish_debug_recording(recorder);
        chunks->close();  // the session stops: the segmenter sees the end of its input
    });

    // Each is written by one thread and read only after that thread is joined, so no lock is
    // needed.
    VoidResult segmenter_outcome, stage_outcome;
    std::thread segmenter_thread([&] {
        // The engine is moved into the segmenter; vad_engine must not be used after this point.
        vad::VadSegmenter segmenter(std::make_unique<vad::VadEngine>(std::move(*vad_engine)), 800, chunks, segments);
        segmenter_outcome = segmenter.run();
    });
    std::thread stage_thread([&] { stage_outcome = stt::SttPipeline::run(engine, segments, transcripts); });
    // All joins come before the next assertion: a fatal one returns from the test, and destroying
    // a thread that is still joinable would terminate the process.
    capture_thread.join();
    segmenter_thread.join();
    stage_thread.join();
    ASSERT_TRUE(segmenter_outcome) << segmenter_outcome.error().to_string();
    ASSERT_TRUE(stage_outcome) << stage_outcome.error().to_string();

    // The stage has returned by now, so try_recv can drain the channel without waiting and miss
    // nothing.
    std::vector<stt::TranscriptChunk> out;
    while (auto chunk = transcripts->try_recv()) out.push_back(std::move(*chunk));
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].segment_id, 0u);
    EXPECT_TRUE(out[0].is_final);
    EXPECT_TRUE(out[0].text.starts_with("speech")) << out[0].text;
    // The fixture lasts about 12 s, so a correct duration lies below this bound.
    EXPECT_LT(out[0].duration_ms, 15000u);

    // The debug recording holds exactly what was captured.
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path() / "recordings")) files.push_back(entry.path());
    ASSERT_EQ(files.size(), 1u);
    // A 44-byte WAV header, then two bytes for each 16-bit sample: 12 s at 16 kHz would be 192000
    // samples and 384044 bytes.
    EXPECT_EQ(std::filesystem::file_size(files[0]), 44 + 2 * expected_samples);
    auto recorded = speech::read_wav(files[0]);
    auto source = speech::read_wav(wav);
    ASSERT_EQ(recorded.samples.size(), source.samples.size());
    // Checks one sample in 997, about 193 comparisons for 12 s, instead of all of them. The
    // tolerance is one 16-bit step, which allows for rounding on the way through float and back.
    for (std::size_t i = 0; i < source.samples.size(); i += 997) {
        EXPECT_NEAR(recorded.samples[i], source.samples[i], 1.0 / 32767.0) << i;
    }
}

}  // namespace
}  // namespace murmo
