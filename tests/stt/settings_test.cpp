// From the settings document to the recogniser's settings.

#include "stt/settings.hpp"

#include <gtest/gtest.h>

#include "support/test_env.hpp"
#include "vad/settings.hpp"

namespace murmo::stt {
namespace {

TEST(SttSettings, SenseVoiceFilesOnlyWhenBothAreInstalled) {
    test::TempDir dir;
    auto settings = config::AppConfig::defaults();
    settings.stt.language = "en-US";

    // With no folder the paths stay empty, but the model id and language still come from the
    // settings.
    auto not_installed = stt_config_from_settings(settings, std::nullopt);
    EXPECT_EQ(not_installed.model_id, "sensevoice-small");
    EXPECT_EQ(not_installed.language, "en-US");
    EXPECT_TRUE(not_installed.model_path.empty());
    EXPECT_TRUE(not_installed.tokens_path.empty());

    test::write_file(dir.path() / "model.onnx", "m");
    // With model.onnx alone neither path is filled, so a half-installed model looks the same as an
    // absent one.
    auto half = stt_config_from_settings(settings, dir.path());
    EXPECT_TRUE(half.model_path.empty());
    EXPECT_TRUE(half.tokens_path.empty());

    test::write_file(dir.path() / "tokens.txt", "t");
    auto installed = stt_config_from_settings(settings, dir.path());
    EXPECT_EQ(installed.model_path, (dir.path() / "model.onnx").string());
    EXPECT_EQ(installed.tokens_path, (dir.path() / "tokens.txt").string());

    // The folder still holds both SenseVoice files; they must not be taken for the Whisper
    // model's.
    settings.stt.model_id = "whisper-medium";
    auto whisper = stt_config_from_settings(settings, dir.path());
    EXPECT_EQ(whisper.model_id, "whisper-medium");
    EXPECT_TRUE(whisper.model_path.empty());

    // An empty model id falls back to the default model.
    settings.stt.model_id.clear();
    EXPECT_EQ(stt_config_from_settings(settings, std::nullopt).model_id, "sensevoice-small");
}

TEST(VadSettings, TheSessionValues) {
    // Without a model the result is still a settings object, recognisable by its empty path.
    auto none = vad::vad_config_for_model(std::nullopt);
    EXPECT_TRUE(none.model_path.empty());
    // The test creates no such file: the path is passed on as given, unlike the recogniser's
    // paths, which depend on the files being there.
    auto with_model = vad::vad_config_for_model(std::filesystem::path("/m/silero_vad.onnx"));
    EXPECT_EQ(with_model.model_path, "/m/silero_vad.onnx");
    EXPECT_EQ(with_model.threshold, 0.35f);
    EXPECT_EQ(with_model.min_silence_ms, 800u);
    EXPECT_EQ(with_model.min_speech_ms, 100u);
    EXPECT_EQ(with_model.sample_rate, 16000u);
    EXPECT_EQ(with_model.window_size, 512u);
}

}  // namespace
}  // namespace murmo::stt
