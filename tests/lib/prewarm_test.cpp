/*
 * Runs the start-up warming of the speech recogniser against a temporary data folder and looks at
 * what ends up in the engine cache. Each test optionally installs a synthetic model under that
 * folder, picks settings, and passes them to the fixture's prewarm helper. A filled cache means
 * the settings led to a local model that could be built; an empty one means warming was skipped.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "lib/startup_tasks.hpp"
#include "runtime/runtime.hpp"
#include "speech_fixtures/speech_fixtures.hpp"
#include "state/app_state.hpp"
#include "stt/engine.hpp"
#include "support/test_env.hpp"

namespace murmo::lib {
namespace {

namespace fs = std::filesystem;

class PrewarmTest : public ::testing::Test {
protected:
    // Installs the synthetic recogniser where the model manager looks for SenseVoice.
    void install_model(bool with_tokens = true) {
        // Call at most once per test: copy_file throws when the target already exists, and the
        // folder lasts as long as the fixture.
        auto source = test::speech::sensevoice_model_dir();
        auto folder = dir.path() / "models" / "sherpa-onnx-sense-voice-zh-en-ja-ko-yue-2024-07-17";
        fs::create_directories(folder);
        fs::copy_file(source / "model.onnx", folder / "model.onnx");
        if (with_tokens) fs::copy_file(source / "tokens.txt", folder / "tokens.txt");
    }

    std::shared_ptr<stt::SttEngine> prewarm(config::AppConfig settings) {
        auto state = state::AppState::create(std::move(settings), dir.path());
        start_recogniser_prewarm(state);
        // Warming runs in the background, so the cache is read after the runtime has gone idle; an
        // earlier read could see it still empty.
        runtime::wait_idle();
        return state->stt_engine_cache->copy();
    }

    // The defaults use the cloud recogniser; these settings use the local one.
    static config::AppConfig local_settings() {
        auto settings = config::AppConfig::defaults();
        settings.stt.provider = "local";
        return settings;
    }

    test::TempDir dir;
};

TEST_F(PrewarmTest, BuildsAndCachesTheConfiguredModel) {
    install_model();
    auto settings = local_settings();
    settings.stt.model_id = "";  // empty means SenseVoice
    settings.stt.language = "zh-CN";
    auto engine = prewarm(settings);
    ASSERT_TRUE(engine);
    EXPECT_EQ(engine->model_id(), "sensevoice-small");
}

TEST_F(PrewarmTest, SkipsWhatCannotOrNeedNotBeWarmed) {
    auto whisper = local_settings();
    whisper.stt.model_id = "whisper-medium";
    auto cloud = config::AppConfig::defaults();
    cloud.stt.provider = "volc";
    cloud.volc_asr.enabled = true;

    // Must come before install_model, which puts model.onnx into the folder that the later checks
    // share.
    EXPECT_FALSE(prewarm(local_settings())) << "no model downloaded";
    install_model(/*with_tokens=*/false);
    EXPECT_FALSE(prewarm(local_settings())) << "tokens.txt missing";
    EXPECT_FALSE(prewarm(whisper));
    EXPECT_FALSE(prewarm(cloud));
}

TEST_F(PrewarmTest, TheCloudProviderSwitchedOffStillWarmsTheLocalModel) {
    install_model();
    auto settings = config::AppConfig::defaults();
    settings.stt.provider = "volc";
    settings.volc_asr.enabled = false;
    EXPECT_TRUE(prewarm(settings));
}

}  // namespace
}  // namespace murmo::lib
