// The recogniser's own rules, checked against a recording stand-in for the library:
// language mapping, configuration, piece lengths, trimming and joining, failures.

#include "stt/engine.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "stt/fake_library.hpp"

namespace murmo::stt {
namespace {

namespace fake = test::fake_library;

// Case is ignored, and either "-" or "_" ends the part that is looked up. That part must match a
// code as a whole: "zhx" does not count as "zh", and "-zh" has nothing before its separator, so
// both fall back to "auto".
TEST(NormalizeLanguage, MapsSettingsToTheSixKnownCodes) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"zh-CN", "zh"}, {"en-US", "en"}, {"EN_gb", "en"}, {"En", "en"},   {"yue", "yue"}, {"ja-JP", "ja"},
        {"ko", "ko"},    {"auto", "auto"}, {"AUTO", "auto"}, {"fr-FR", "auto"}, {"", "auto"},  {"zh-", "zh"},
        {"-zh", "auto"}, {"zhx", "auto"}, {"\xE2\x84\xAAo", "ko"},  // Kelvin sign lower-cases to "k"
    };
    for (const auto& [setting, expected] : cases) EXPECT_EQ(normalize_language(setting), expected) << setting;
}

// An empty string stands for auto-detection here, where normalize_language would say "auto". The
// two mappings differ in what they know: "fr-FR" is kept as "fr" here but not there, while "yue"
// is the reverse.
TEST(WhisperLanguage, PlainCodeWhenWhisperKnowsItElseAutoDetect) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"zh-CN", "zh"}, {"en", "en"}, {"fr-FR", "fr"}, {"DE_de", "de"}, {"haw", "haw"},
        {"auto", ""},    {"", ""},     {"yue", ""},     {"xx-YY", ""},   {"zh_TW", "zh"},
    };
    for (const auto& [setting, expected] : cases) EXPECT_EQ(whisper_library_language(setting), expected) << setting;
}

// A complete SenseVoice setup; tests clear one path to reach the stub or an error.
SttConfig sense_voice_config(std::string language = "zh-CN") {
    SttConfig config;
    config.model_id = "sensevoice-small";
    config.language = std::move(language);
    config.model_path = "/models/sv/model.onnx";
    config.tokens_path = "/models/sv/tokens.txt";
    return config;
}

// Whisper is described by encoder, decoder and tokens, so model_path stays unset.
SttConfig whisper_config(std::string language = "zh-CN") {
    SttConfig config;
    config.model_id = "whisper-medium";
    config.language = std::move(language);
    config.encoder_path = "/models/w/medium-encoder.onnx";
    config.decoder_path = "/models/w/medium-decoder.onnx";
    config.tokens_path = "/models/w/medium-tokens.txt";
    return config;
}

class SttEngineTest : public ::testing::Test {
protected:
    // The script is global, so without this the counters, texts and failure flags of one test
    // would leak into the next.
    void SetUp() override { fake::reset(); }

    // Gives null after a non-fatal failure, because gtest's ASSERT macros cannot be used in a
    // function that returns a value. Callers therefore need their own ASSERT_TRUE before using the
    // engine.
    std::shared_ptr<SttEngine> make(SttConfig config) {
        auto engine = SttEngine::create(std::move(config), fake::api());
        EXPECT_TRUE(engine.has_value()) << (engine ? "" : engine.error().to_string());
        return engine ? *engine : nullptr;
    }
};

TEST_F(SttEngineTest, SenseVoiceConfigurationCarriesTheNormalizedLanguage) {
    auto engine = make(sense_voice_config("zh-CN"));
    ASSERT_TRUE(engine);
    EXPECT_EQ(engine->kind(), SttEngine::Kind::SenseVoice);
    EXPECT_EQ(engine->language(), "zh");
    EXPECT_EQ(engine->model_id(), "sensevoice-small");
    const auto& s = fake::script();
    // Numbers and the null check can be read from this copied struct, but texts are compared
    // through the strings in the script, since the struct's pointers may no longer be valid.
    const auto& c = *s.last_config;
    EXPECT_EQ(c.feat_config.sample_rate, 16000);
    EXPECT_EQ(c.feat_config.feature_dim, 80);
    EXPECT_EQ(s.sense_voice_model, "/models/sv/model.onnx");
    EXPECT_EQ(s.sense_voice_language, "zh");
    EXPECT_EQ(c.model_config.sense_voice.use_itn, 1);
    EXPECT_EQ(s.tokens, "/models/sv/tokens.txt");
    EXPECT_EQ(c.model_config.num_threads, 1);
    EXPECT_EQ(s.provider, "cpu");
    EXPECT_EQ(c.model_config.debug, 0);
    EXPECT_EQ(c.decoding_method, nullptr);  // the library's default
    // "(null)" is what the fake records for a null pointer, so this shows that the other model's
    // path was left unset.
    EXPECT_EQ(s.whisper_encoder, "(null)");
}

TEST_F(SttEngineTest, WhisperKeepsTheSettingButHandsTheLibraryAKnownCode) {
    const std::vector<std::tuple<std::string, std::string>> cases = {
        {"zh-CN", "zh"}, {"auto", ""}, {"yue", ""}, {"en-US", "en"}};
    for (const auto& [setting, library_language] : cases) {
        // Clears what the previous setting recorded, so a stale language cannot satisfy this
        // round.
        fake::reset();
        auto engine = make(whisper_config(setting));
        ASSERT_TRUE(engine);
        EXPECT_EQ(engine->kind(), SttEngine::Kind::Whisper);
        EXPECT_EQ(engine->language(), setting);  // the cache key stays the stored setting
        EXPECT_EQ(fake::script().whisper_language, library_language) << setting;
        const auto& s = fake::script();
        EXPECT_EQ(s.last_config->feat_config.feature_dim, 512);
        EXPECT_EQ(s.whisper_task, "transcribe");
        EXPECT_EQ(s.whisper_encoder, "/models/w/medium-encoder.onnx");
        EXPECT_EQ(s.whisper_decoder, "/models/w/medium-decoder.onnx");
        EXPECT_EQ(s.tokens, "/models/w/medium-tokens.txt");
        EXPECT_EQ(s.decoding_method, "greedy_search");
        EXPECT_EQ(s.sense_voice_model, "(null)");
    }
}

// The main model path decides between stub and error: leaving it empty gives a working stub, while
// setting it without its companion files is refused.
TEST_F(SttEngineTest, StubsAndConfigurationErrors) {
    SttConfig no_model = sense_voice_config("en-US");
    no_model.model_path.clear();
    auto stub = make(no_model);
    ASSERT_TRUE(stub);
    EXPECT_EQ(stub->kind(), SttEngine::Kind::Stub);
    EXPECT_EQ(stub->language(), "en");
    // Even two seconds of non-silent audio gives a successful, empty text from a stub.
    EXPECT_EQ(*stub->transcribe(std::vector<float>(32000, 0.5f), 16000), "");

    SttConfig no_encoder = whisper_config("zh-CN");
    no_encoder.encoder_path.clear();
    auto whisper_stub = make(no_encoder);
    ASSERT_TRUE(whisper_stub);
    EXPECT_EQ(whisper_stub->kind(), SttEngine::Kind::Stub);
    EXPECT_EQ(whisper_stub->language(), "zh-CN");
    // The fake stores a config whenever create gets as far as copying it, so an empty value shows
    // that neither stub built a recogniser.
    EXPECT_FALSE(fake::script().last_config.has_value());

    SttConfig no_tokens = sense_voice_config();
    no_tokens.tokens_path.clear();
    EXPECT_EQ(SttEngine::create(no_tokens, fake::api()).error().to_string(),
              "STT error: tokens_path is required when model_path is set");
    SttConfig no_decoder = whisper_config();
    no_decoder.decoder_path.clear();
    EXPECT_EQ(SttEngine::create(no_decoder, fake::api()).error().to_string(),
              "STT error: decoder_path and tokens_path are required for Whisper models");

    // A null recogniser and a thrown exception end in the same form of error. Only the last part
    // differs: a fixed text for null, the exception's own message for a throw.
    fake::script().return_null_recognizer = true;
    EXPECT_EQ(SttEngine::create(sense_voice_config(), fake::api()).error().to_string(),
              "STT error: Failed to create SenseVoice recognizer: Failed to create recognizer");
    fake::script().return_null_recognizer = false;
    fake::script().throw_on_create = true;
    EXPECT_EQ(SttEngine::create(whisper_config(), fake::api()).error().to_string(),
              "STT error: Failed to create Whisper recognizer: Load model from x failed: Protobuf parsing failed.");
    // With no function table, the third argument supplies the reason, behind the same prefix as
    // other creation failures.
    EXPECT_EQ(SttEngine::create(sense_voice_config(), nullptr, "cannot load /x.so: gone").error().to_string(),
              "STT error: Failed to create SenseVoice recognizer: cannot load /x.so: gone");
}

// One row of the table below. The count is taken at 16 kHz, and the expected lengths are those the
// library receives, padding included; an empty list means that it was not called.
struct PieceCase {
    const char* name;
    bool whisper;
    std::size_t samples;
    std::vector<std::size_t> decoded_pieces;
};

TEST_F(SttEngineTest, AudioIsDecodedInPiecesOfAtMostTenSeconds) {
    // SenseVoice audio gets 0.3 s of padding, 4800 samples, before it is cut at 160000: 160800 +
    // 4800 = 165600, giving 160000 and 5600. Whisper audio is not padded, and a tail under 1600
    // samples is dropped, so 160800 leaves 800 that are skipped. The 0.3 s minimum applies to the
    // unpadded length, which is why 4799 samples yield nothing.
    const std::vector<PieceCase> cases = {
        {"under 0.3 s never reaches the recogniser", false, 4799, {}},
        {"0.3 s is decoded with its padding", false, 4800, {9600}},
        {"SenseVoice 20 s", false, 320000, {160000, 160000, 4800}},
        {"SenseVoice 10.05 s", false, 160800, {160000, 5600}},
        {"Whisper 10.05 s skips the 0.05 s tail", true, 160800, {160000}},
        {"Whisper tail of exactly 0.1 s is decoded", true, 161600, {160000, 1600}},
        {"Whisper tail of 1599 samples is skipped", true, 161599, {160000}},
        {"Whisper 0.3 s unpadded", true, 4800, {4800}},
    };
    for (const auto& c : cases) {
        fake::reset();
        auto engine = make(c.whisper ? whisper_config() : sense_voice_config());
        ASSERT_TRUE(engine);
        auto text = engine->transcribe(std::vector<float>(c.samples, 0.25f), 16000);
        ASSERT_TRUE(text) << c.name;
        EXPECT_EQ(fake::script().piece_lengths, c.decoded_pieces) << c.name;
        for (int rate : fake::script().piece_rates) EXPECT_EQ(rate, 16000) << c.name;
        // Streams and results are counted up on creation and down on destruction, so anything but
        // zero means one was leaked or freed twice.
        EXPECT_EQ(fake::script().streams_open, 0) << c.name;
        EXPECT_EQ(fake::script().results_open, 0) << c.name;
    }
}

TEST_F(SttEngineTest, PieceTextsAreTrimmedAndJoinedWithSingleSpaces) {
    auto engine = make(sense_voice_config());
    ASSERT_TRUE(engine);
    // 320000 samples plus padding make three pieces, one text for each. The blank middle one is
    // dropped before joining, otherwise two spaces would appear, and the multi-byte white space
    // around "world" is trimmed like the ASCII kind.
    fake::script().texts = {"  hello\n", " \t\r\n", "\xE3\x80\x80world\xC2\xA0 "};
    auto text = engine->transcribe(std::vector<float>(320000, 0.1f), 16000);
    ASSERT_TRUE(text);
    EXPECT_EQ(*text, "hello world");

    // When every piece is blank the result is a success with an empty text, not a string of
    // separators.
    fake::script().texts = {" ", "", "\n"};
    EXPECT_EQ(*engine->transcribe(std::vector<float>(320000, 0.1f), 16000), "");
}

TEST_F(SttEngineTest, PaddingFollowsTheSampleRate) {
    auto engine = make(sense_voice_config());
    ASSERT_TRUE(engine);
    // 1 s at 8 kHz: 2400 samples of padding, one piece of 10400.
    ASSERT_TRUE(engine->transcribe(std::vector<float>(8000, 0.1f), 8000));
    EXPECT_EQ(fake::script().piece_lengths, std::vector<std::size_t>{10400});
    // The library is given the caller's rate; the audio is not resampled to 16 kHz.
    EXPECT_EQ(fake::script().piece_rates, std::vector<int>{8000});
}

TEST_F(SttEngineTest, AFailedDecodingPoisonsTheRecognizer) {
    auto engine = make(sense_voice_config());
    ASSERT_TRUE(engine);
    fake::script().throw_on_decode = true;
    auto first = engine->transcribe(std::vector<float>(16000, 0.1f), 16000);
    ASSERT_FALSE(first);
    EXPECT_TRUE(first.error().to_string().starts_with("STT error: Recognizer lock poisoned: ")) << first.error().to_string();
    // The library would work again from here, yet the next call must still fail: the failure is
    // remembered by the engine, and a new engine is needed to recover.
    fake::script().throw_on_decode = false;
    auto second = engine->transcribe(std::vector<float>(16000, 0.1f), 16000);
    ASSERT_FALSE(second);
    EXPECT_TRUE(second.error().to_string().starts_with("STT error: Recognizer lock poisoned: "));
    // The stream opened for the failed decoding has to be released although decode threw.
    EXPECT_EQ(fake::script().streams_open, 0);
}

TEST_F(SttEngineTest, TheRecognizerIsDestroyedWithTheLastHolder) {
    auto engine = make(sense_voice_config());
    ASSERT_TRUE(engine);
    // Ownership is shared, so dropping the first pointer must leave the recogniser alive for a
    // session still using it.
    auto second_holder = engine;
    engine.reset();
    EXPECT_EQ(fake::script().recognizers_destroyed, 0);
    second_holder.reset();
    EXPECT_EQ(fake::script().recognizers_destroyed, 1);
}

}  // namespace
}  // namespace murmo::stt
