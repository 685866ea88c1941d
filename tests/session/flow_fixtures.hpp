#pragma once
// What the stop and chat tests share: an application with the real command table, the
// real pipeline on a WAV played as the microphone (Silero and the synthetic recogniser
// model installed), a fake chat-completions service the settings point at, a temporary
// data folder, and readers for the events and records a session leaves.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "config/secure/secure_store.hpp"
#include "config/secure/testing.hpp"
#include "config/store/store.hpp"
#include "lib/command_table.hpp"
#include "platform/keychain/fake_keychain.hpp"
#include "runtime/runtime.hpp"
#include "session/commands.hpp"
#include "session/hooks.hpp"
#include "session/manager.hpp"
#include "session/session_fixtures.hpp"
#include "state/app_state.hpp"
#include "support/fake_chat_server.hpp"
#include "support/headless_app.hpp"

namespace murmo::test {

using namespace std::chrono_literals;

inline const Json kDictationRequest = {{"config", {{"mode", "toggle"}, {"enablePolish", true}}}};
inline const Json kSpokenChatRequest = {
    {"config", {{"mode", "toggle"}, {"enablePolish", false}, {"enableTranslation", false}, {"enableChat", true}}}};

class SessionFlow : public ::testing::Test {
protected:
    void SetUp() override {
        config::secure::testing::reset_process_state();
        config::secure::install_keychain(std::make_shared<platform::keychain::FakeKeychain>());
        auto settings = config::AppConfig::defaults();
        settings.stt.provider = "local";
        settings.ai.use_builtin = false;
        settings.ai.base_url = server.base_url();
        settings.ai.api_key = "k";
        settings.ai.model = "m";
        state = state::AppState::create(settings, dir.path());
        // As a finished build leaves it; a start lowers it again. The cancel after each test
        // then does not wait for a build that never began.
        state->pipeline_ready->send(true);
        app.app().states().manage(state);
        lib::register_commands(app.app());
        session::DesktopHooks hooks;
        hooks.frontmost_pid = [] { return 4242; };
        hooks.capture_context = [](std::int32_t, bool) {
            context::WindowContext context;
            context.app_name = "Editor";
            context.window_title = "notes.txt";
            return context;
        };
        hooks.audio_host = [this] { return host; };
        session::set_desktop_hooks(hooks);
    }

    void TearDown() override {
        (void)session::cancel(app.app(), state);
        runtime::wait_idle();
        session::set_desktop_hooks({});
        config::secure::testing::reset_process_state();
    }

    session::SessionManager manager() { return session::SessionManager(app.app(), state); }

    // The events whose name starts with the prefix, as "name payload".
    std::vector<std::string> events(const std::string& prefix = "session:") {
        std::vector<std::string> lines;
        for (const auto& event : app.backend().events()) {
            if (event.event.starts_with(prefix)) lines.push_back(event.event + " " + event.payload_text);
        }
        return lines;
    }

    // What a stop finds once a start's pipeline has already ended: recording, the build
    // reported, this transcript, no pipeline left to drain.
    void recording_with(const std::string& transcript) {
        *state->session_state->lock() = session::SessionState::Recording;
        state->transcript->set(transcript);
        state->pipeline_ready->send(true);
        state->recording_started_at->set(std::chrono::steady_clock::now() - 2s);
    }

    // Starts a real session and lets the file play until speech has been heard.
    void record_speech(const Json& request, std::chrono::milliseconds length = 2500ms) {
        ASSERT_TRUE(app.call("start_session", request));
        ASSERT_TRUE(state->pipeline_ready->wait_until([](bool ready) { return ready; }, 20s));
        std::this_thread::sleep_for(length);
    }

    Json request_body(std::size_t index) { return Json::parse(server.body(index)); }

    std::vector<data_collector::SessionRecord> records() {
        auto read = state->data_dir->read_all_sessions();
        EXPECT_TRUE(read) << read.error();
        return read ? *read : std::vector<data_collector::SessionRecord>{};
    }

    config::AppConfig saved_settings() {
        auto loaded = config::store::load_config(dir.path());
        EXPECT_TRUE(loaded);
        return loaded ? *loaded : config::AppConfig{};
    }

    static config::DictionaryWord word(std::string id, std::string text, std::uint32_t frequency,
                                       std::optional<std::string> description = std::nullopt) {
        return {std::move(id), std::move(text), "manual", std::move(description), frequency};
    }

    TempDir dir;
    FakeChatServer server;
    HeadlessApp app;
    std::shared_ptr<state::AppState> state;
    std::shared_ptr<TrackedHost> host = speech_host(1.0);
    bool models_installed = (install_models(dir.path()), true);
};

}  // namespace murmo::test
