// The recogniser settings a start builds from the settings and the installed models.

#include <gtest/gtest.h>

#include <filesystem>

#include "config/secure/secure_store.hpp"
#include "config/secure/testing.hpp"
#include "platform/keychain/fake_keychain.hpp"
#include "session/manager.hpp"
#include "session/session_fixtures.hpp"
#include "support/test_env.hpp"

namespace murmo::session {
namespace {

namespace fs = std::filesystem;

// Checks which recogniser the settings select and which model files it is given. The plain tests
// lay out files in a temporary folder, partly under models, and compare the paths that come back.
// The fixture tests go through build_recogniser_settings with a fake keychain and a loopback
// backend URL, and look at the words, endpoint and token of the cloud provider. The keychain is
// process-wide state, so it is reset around each fixture test, and a token has to be stored before
// the settings are built.
config::AppConfig local_settings(std::string model_id) {
    auto settings = config::AppConfig::defaults();
    settings.stt.provider = "local";
    settings.stt.model_id = std::move(model_id);
    return settings;
}

// One byte is enough, because the lookups under test go by file name and nothing here loads a
// model.
void touch(const fs::path& path) { test::write_file(path, "x"); }

TEST(RecogniserSettings, LocalUnlessTheCloudIsChosenAndEnabled) {
    test::TempDir dir;
    test::install_models(dir.path());
    // The default settings already choose the cloud, as the fixture tests below rely on, so
    // clearing this one flag is what sends them back to the local recogniser.
    auto cloud_off = config::AppConfig::defaults();
    cloud_off.volc_asr.enabled = false;
    for (const auto& settings : {local_settings(""), cloud_off}) {
        auto config = build_stt_config(settings, dir.path());
        ASSERT_TRUE(std::holds_alternative<stt::LocalProvider>(config.provider));
        // The first of the two settings has an empty model id, which resolves to this same model.
        EXPECT_EQ(config.model_id, "sensevoice-small");
        EXPECT_EQ(config.language, "zh-CN");
        EXPECT_TRUE(config.model_path.ends_with("sherpa-onnx-sense-voice-zh-en-ja-ko-yue-2024-07-17/model.onnx"));
        EXPECT_TRUE(config.tokens_path.ends_with("/tokens.txt"));
    }
    EXPECT_EQ(build_vad_config(dir.path()).model_path, (dir.path() / "models" / "silero_vad.onnx").string());

    // With no models installed the paths come back empty instead of naming files that do not
    // exist, while the silence length is still filled in.
    test::TempDir empty;
    auto bare = build_stt_config(local_settings("sensevoice-small"), empty.path());
    EXPECT_TRUE(bare.model_path.empty());
    EXPECT_TRUE(bare.tokens_path.empty());
    EXPECT_TRUE(build_vad_config(empty.path()).model_path.empty());
    EXPECT_EQ(build_vad_config(empty.path()).min_silence_ms, 800u);
}

TEST(RecogniserSettings, WhisperTakesOneMatchingPairWhateverOrderTheFilesWereMadeIn) {
    // Both an int8 and a plain pair are present, with two decoys whose names contain "encoder" but
    // do not end in .onnx. Directory iteration has no specified order, so the files are created
    // forwards and then backwards to show that the choice does not hang on it.
    const std::vector<std::string> names = {"medium-decoder.onnx",      "medium-encoder.int8.onnx", "medium-tokens.txt",
                                            "medium-encoder.onnx",      "medium-decoder.int8.onnx", "medium-encoder.weights",
                                            "README-encoder-notes.txt"};
    for (bool reversed : {false, true}) {
        test::TempDir dir;
        auto folder = dir.path() / "models" / "sherpa-onnx-whisper-medium";
        fs::create_directories(folder);
        if (reversed) {
            for (auto it = names.rbegin(); it != names.rend(); ++it) touch(folder / *it);
        } else {
            for (const auto& name : names) touch(folder / name);
        }
        auto config = build_stt_config(local_settings("whisper-medium"), dir.path());
        EXPECT_EQ(config.encoder_path, (folder / "medium-encoder.int8.onnx").string());
        EXPECT_EQ(config.decoder_path, (folder / "medium-decoder.int8.onnx").string());
        EXPECT_EQ(config.tokens_path, (folder / "medium-tokens.txt").string());
        // Whisper is described by its encoder and decoder, so the single model path used for
        // SenseVoice stays empty.
        EXPECT_TRUE(config.model_path.empty());

        // Without the int8 decoder the plain pair is used, never a mixed one.
        fs::remove(folder / "medium-decoder.int8.onnx");
        // The int8 encoder is still on disk here, yet the encoder path must change too: the choice
        // is made for the pair, not for each half.
        config = build_stt_config(local_settings("whisper-medium"), dir.path());
        EXPECT_EQ(config.encoder_path, (folder / "medium-encoder.onnx").string());
        EXPECT_EQ(config.decoder_path, (folder / "medium-decoder.onnx").string());

        // Without tokens nothing is used.
        fs::remove(folder / "medium-tokens.txt");
        // The plain encoder and decoder still exist, but one missing part empties all three paths.
        config = build_stt_config(local_settings("whisper-medium"), dir.path());
        EXPECT_TRUE(config.encoder_path.empty() && config.decoder_path.empty() && config.tokens_path.empty());
    }
    test::TempDir dir;
    // Created in reverse, so getting a-encoder shows that the smallest name wins and not the
    // oldest file.
    touch(dir.path() / "b-encoder");
    touch(dir.path() / "a-encoder");
    EXPECT_EQ(find_file_matching(dir.path(), "encoder"), dir.path() / "a-encoder");
    EXPECT_EQ(find_file_matching(dir.path(), "decoder"), std::nullopt);
    // An empty part is contained in every name, so only the missing folder can account for the
    // empty result.
    EXPECT_EQ(find_file_matching(dir.path() / "missing", ""), std::nullopt);
}

class CloudSettingsTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The reset comes before the fake is installed, so a token stored by an earlier test
        // cannot make this one look signed in.
        config::secure::testing::reset_process_state();
        config::secure::install_keychain(std::make_shared<platform::keychain::FakeKeychain>());
    }
    void TearDown() override { config::secure::testing::reset_process_state(); }
    // Ids and texts count from 1, so with_words(7) yields 词1 to 词7 and with_words(0) adds nothing.
    static config::AppConfig with_words(int count) {
        auto settings = config::AppConfig::defaults();
        for (int i = 1; i <= count; ++i) {
            config::DictionaryWord word;
            word.id = std::to_string(i);
            word.text = "词" + std::to_string(i);
            settings.dictionary.words.push_back(word);
        }
        return settings;
    }
    test::TempDir dir;
    // Set while the fixture is constructed, before SetUp and the test body. The endpoint expected
    // below is derived from it: http becomes ws, and host and port are kept.
    test::ScopedEnv backend{"MURMO_BACKEND_URL", "http://127.0.0.1:9"};
};

TEST_F(CloudSettingsTest, SendsEveryDictionaryWordAndPreviewsFive) {
    // Has to exist before the settings are built, since log lines reach its file only from its
    // construction on.
    test::LogCapture logs;
    auto settings = build_recogniser_settings(with_words(7), dir.path());
    auto* cloud = std::get_if<stt::CloudProvider>(&settings.config.provider);
    ASSERT_NE(cloud, nullptr);
    // The limit of five applies to the logged preview alone; all seven words go to the recogniser.
    EXPECT_EQ(cloud->config.hotwords.size(), 7u);
    EXPECT_EQ(cloud->config.language, "zh-CN");
    // The local model id is filled in even when the cloud provider is chosen.
    EXPECT_EQ(settings.config.model_id, "sensevoice-small");
    EXPECT_TRUE(logs.contains("Building Volc STT config with dictionary hotwords hotword_count=7 "
                              "hotword_preview=词1、词2、词3、词4、词5 language=zh-CN "
                              "resource_id=volc.seedasr.sauc.duration"))
        << logs.text();
}

TEST_F(CloudSettingsTest, AnUnresolvedEndpointFallsBackAndKeepsTheReason) {
    test::LogCapture logs;
    auto settings = build_recogniser_settings(with_words(0), dir.path());
    // Failing to resolve the endpoint does not fail the build: the reason is returned beside a
    // complete cloud configuration.
    ASSERT_TRUE(settings.endpoint_error);
    EXPECT_EQ(settings.endpoint_error->to_string(), "Auth error: 请先登录 orlenta.com 账号以使用语音识别");
    const auto& cloud = std::get<stt::CloudProvider>(settings.config.provider).config;
    EXPECT_EQ(cloud.endpoint, "ws://127.0.0.1:9/v1/asr/volc?resource_id=volc.seedasr.sauc.duration");
    // The token is present but empty, which is not the same as std::nullopt.
    EXPECT_EQ(cloud.bearer_token, std::optional<std::string>(""));
    EXPECT_TRUE(cloud.app_id.empty() && cloud.access_token.empty());
    EXPECT_TRUE(logs.contains("Volc ASR endpoint 解析失败（连接会失败）: Auth error: "));

    // Signed in, the maker's endpoint carries the token and nothing is kept as a reason.
    ASSERT_TRUE(config::secure::set_api_key(config::secure::OAUTH_ACCESS_TOKEN, "token-1"));
    settings = build_recogniser_settings(with_words(0), dir.path());
    EXPECT_FALSE(settings.endpoint_error);
    EXPECT_EQ(std::get<stt::CloudProvider>(settings.config.provider).config.bearer_token,
              std::optional<std::string>("token-1"));
}

}  // namespace
}  // namespace murmo::session
