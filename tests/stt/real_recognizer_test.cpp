// The real library's recogniser path (create, stream, decode, result) on the synthetic
// SenseVoice-shaped model, which writes "speech" once per burst of sound.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "speech_fixtures/speech_fixtures.hpp"
#include "stt/engine.hpp"
#include "support/test_env.hpp"

namespace murmo::stt {
namespace {

namespace speech = test::speech;

SttConfig synthetic_config() {
    auto dir = speech::sensevoice_model_dir();
    SttConfig config;
    config.model_id = "sensevoice-small";
    config.language = "en-US";
    config.model_path = (dir / "model.onnx").string();
    config.tokens_path = (dir / "tokens.txt").string();
    return config;
}

std::shared_ptr<SttEngine> synthetic_engine() {
    auto engine = SttEngine::create(synthetic_config());
    EXPECT_TRUE(engine) << engine.error().to_string();
    return engine ? *engine : nullptr;
}

TEST(RealRecognizer, TranscribesSpokenAudioThroughTheLibrary) {
    auto engine = synthetic_engine();
    ASSERT_TRUE(engine);
    EXPECT_EQ(engine->kind(), SttEngine::Kind::SenseVoice);
    EXPECT_EQ(engine->language(), "en");

    auto audio = speech::read_wav(speech::two_utterances_wav());
    ASSERT_EQ(audio.sample_rate, 16000);
    auto text = engine->transcribe(audio.samples, 16000);
    ASSERT_TRUE(text) << text.error().to_string();
    // Whatever the exact number of bursts, the model says "speech" and nothing else.
    ASSERT_FALSE(text->empty());
    for (std::size_t at = 0; at < text->size(); at += 7) EXPECT_EQ(text->substr(at, 6), "speech") << *text;

    EXPECT_EQ(*engine->transcribe(std::vector<float>(48000, 0.0f), 16000), "");
    EXPECT_EQ(*engine->transcribe(std::vector<float>(4799, 0.5f), 16000), "");
}

TEST(RealRecognizer, TwentySecondsAreDecodedInThreePiecesAndJoined) {
    auto engine = synthetic_engine();
    ASSERT_TRUE(engine);
    // Speech at the start of the first piece and at the start of the second (10 s in, after
    // the 0.3 s padding): each piece hears its own burst.
    auto speech_audio = speech::read_wav(speech::spoken_wav("utterance2", "The quick brown fox jumps over the lazy dog."));
    std::vector<float> samples(320000, 0.0f);
    std::copy(speech_audio.samples.begin(), speech_audio.samples.end(), samples.begin());
    std::copy(speech_audio.samples.begin(), speech_audio.samples.end(), samples.begin() + 160000);
    auto piecewise = engine->transcribe(samples, 16000);
    ASSERT_TRUE(piecewise) << piecewise.error().to_string();

    auto one = engine->transcribe(speech_audio.samples, 16000);
    ASSERT_TRUE(one);
    ASSERT_FALSE(one->empty());
    // The pieces decode independently, so the whole is the first piece's text joined to the
    // second's with one space; the silent third piece adds nothing.
    EXPECT_GE(piecewise->size(), 2 * one->size());
    EXPECT_EQ(piecewise->find("  "), std::string::npos);
    EXPECT_FALSE(piecewise->ends_with(" "));
}

TEST(RealRecognizer, MissingAndCorruptModelFilesAreErrorsNotCrashes) {
    test::TempDir dir;
    SttConfig missing = synthetic_config();
    missing.model_path = (dir.path() / "absent.onnx").string();
    auto absent = SttEngine::create(missing);
    ASSERT_FALSE(absent);
    EXPECT_EQ(absent.error().to_string(), "STT error: Failed to create SenseVoice recognizer: Failed to create recognizer");

    SttConfig whisper;
    whisper.model_id = "whisper-medium";
    whisper.language = "zh-CN";
    whisper.encoder_path = (dir.path() / "medium-encoder.onnx").string();
    whisper.decoder_path = (dir.path() / "medium-decoder.onnx").string();
    whisper.tokens_path = (dir.path() / "medium-tokens.txt").string();
    auto no_whisper = SttEngine::create(whisper);
    ASSERT_FALSE(no_whisper);
    EXPECT_EQ(no_whisper.error().to_string(), "STT error: Failed to create Whisper recognizer: Failed to create recognizer");

    SttConfig corrupt = synthetic_config();
    corrupt.model_path = (dir.path() / "corrupt.onnx").string();
    test::write_file(corrupt.model_path, std::string(4096, '\x17'));
    auto broken = SttEngine::create(corrupt);
    ASSERT_FALSE(broken);
    EXPECT_TRUE(broken.error().to_string().starts_with("STT error: Failed to create SenseVoice recognizer: "))
        << broken.error().to_string();
}

}  // namespace
}  // namespace murmo::stt
