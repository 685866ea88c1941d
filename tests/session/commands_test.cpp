// start_session and cancel_session through the command table: the events and refusals the
// front end sees, the shared slots a start writes, overlapping starts and cancels, and the
// background build's outcomes.

#include <gtest/gtest.h>

#include <future>
#include <regex>
#include <thread>

#include "config/secure/secure_store.hpp"
#include "config/secure/testing.hpp"
#include "lib/command_table.hpp"
#include "permissions/permission_gate.hpp"
#include "platform/keychain/fake_keychain.hpp"
#include "platform/permissions/fake_permissions.hpp"
#include "session/commands.hpp"
#include "session/hooks.hpp"
#include "session/start_task.hpp"
#include "session/session_fixtures.hpp"
#include "state/app_state.hpp"
#include "support/headless_app.hpp"

namespace murmo::session {
namespace {

using namespace std::chrono_literals;

// Each test sends commands by name to a headless application and checks the reply or error text,
// the ordered events and the slots in the shared application state. The fixture replaces the
// keychain, the desktop queries and the audio host, so a start runs the real command path without
// a desktop. A start answers before its pipeline is built. Tests that examine the build therefore
// wait for the ready flag or poll before they look. Two tests skip the commands and call the
// recogniser's failure reporter and the transcript forwarder directly.
const Json kDictation = {{"config", {{"mode", "toggle"}, {"enablePolish", false}}}};

class SessionCommandsTest : public ::testing::Test {
protected:
    void SetUp() override {
        config::secure::testing::reset_process_state();
        config::secure::install_keychain(std::make_shared<platform::keychain::FakeKeychain>());
        auto settings = config::AppConfig::defaults();
        // The default settings choose the cloud recogniser. The local one lets a build finish
        // without reaching a service.
        settings.stt.provider = "local";
        state = state::AppState::create(settings, dir.path());
        app.app().states().manage(state);
        lib::register_commands(app.app());
        DesktopHooks hooks;
        // The pid makes a round trip. The context hook answers "Editor" for 4242 and an empty name
        // otherwise, so finding "Editor" in the state proves that the start passed on the pid it
        // got here.
        hooks.frontmost_pid = [] { return 4242; };
        hooks.capture_context = [this](std::int32_t pid, bool with_selection) {
            asked_selection = with_selection;
            context::WindowContext context;
            context.app_name = pid == 4242 ? "Editor" : "";
            context.window_title = "notes.txt";
            return context;
        };
        // The hook reads the member when it is called, so a test can still change the host between
        // set-up and its first start.
        hooks.audio_host = [this] { return host; };
        set_desktop_hooks(hooks);
    }

    // The order matters. The cancel ends a session the test left running, then the wait lets
    // background tasks finish, and then the hooks go. They capture this fixture by raw pointer, so
    // a task that called one after the fixture was destroyed would use freed memory.
    void TearDown() override {
        (void)cancel(app.app(), state);
        runtime::wait_idle();
        set_desktop_hooks({});
        config::secure::testing::reset_process_state();
    }

    // The session's events as the pages receive them: "name payload".
    std::vector<std::string> session_events() {
        std::vector<std::string> lines;
        for (const auto& event : app.backend().events()) {
            // Payloads stay as raw text, so a comparison also covers key order and absent keys,
            // such as isChat in plain dictation. The prefix drops events like app:status, which
            // comes first on a start.
            if (event.event.starts_with("session:")) lines.push_back(event.event + " " + event.payload_text);
        }
        return lines;
    }

    // True means that the build has ended, not that it succeeded: a failed build and a discarded
    // one raise the flag too. False means that 20 seconds passed without it.
    bool ready() { return state->pipeline_ready->wait_until([](bool value) { return value; }, 20s); }

    test::TempDir dir;
    test::HeadlessApp app;
    std::shared_ptr<state::AppState> state;
    // Shared with the audio hook. A test can set open_delay before a start and afterwards read
    // from microphone->closed how often the microphone was closed.
    std::shared_ptr<test::TrackedHost> host = test::speech_host(1.0);
    // Atomic because the hook writes it during a command, and the racing starts issue commands
    // from several threads.
    std::atomic<bool> asked_selection{false};
};

TEST_F(SessionCommandsTest, StartNotesTheTargetRecordsAndRefusesASecondStart) {
    auto reply = app.call_text("start_session", {{"config", {{"mode", "push_to_talk"}, {"enablePolish", true},
                                                             {"enableTranslation", true}}}});
    ASSERT_TRUE(reply) << reply.error();
    EXPECT_EQ(*reply, "null");
    EXPECT_EQ(session_events(), std::vector<std::string>{R"(session:state_changed {"state":"recording"})"});
    EXPECT_EQ(app.backend().events().front().event, "app:status");
    EXPECT_EQ(state->target_pid->load(), 4242);
    EXPECT_EQ(state->window_context->copy()->app_name, "Editor");
    EXPECT_FALSE(asked_selection.load());
    EXPECT_TRUE(state->translation_requested->load());
    EXPECT_FALSE(state->chat_mode_active->load());
    EXPECT_EQ(state->monitor_generation->load(), 1u);
    EXPECT_TRUE(state->recording_started_at->copy().has_value());
    // The third group must begin with 4 and the fourth with 8, 9, a or b, which is the form of a
    // random (version 4) UUID. An unset id becomes an empty string below and fails the match.
    static const std::regex uuid("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
    EXPECT_TRUE(std::regex_match(state->last_session_id->copy().value_or(""), uuid));

    // The background build fills the pipeline and forwarder slots, so they can be checked only
    // after this wait.
    ASSERT_TRUE(ready());
    EXPECT_TRUE(state->pipeline->lock()->has_value());
    EXPECT_TRUE(state->transcript_forwarder->lock()->has_value());

    auto again = app.call("start_session", kDictation);
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error(), "Session error: Cannot start session from state: Recording");
    // Still one event: the refused start announced nothing to the pages.
    EXPECT_EQ(session_events().size(), 1u);

    ASSERT_TRUE(app.call("cancel_session"));
    EXPECT_EQ(session_events().back(), R"(session:state_changed {"state":"idle"})");
    EXPECT_FALSE(state->pipeline->lock()->has_value());
    EXPECT_FALSE(state->transcript_forwarder->lock()->has_value());
    // The slots are already empty when the cancel returns, but the microphone closes on the
    // capture thread, so this has to be polled.
    EXPECT_TRUE(test::eventually([&] { return host->microphone->closed == 1; }, 2s));
}

TEST_F(SessionCommandsTest, ASpokenChatAsksForTheSelectionAndSaysSoInItsFirstEvent) {
    ASSERT_TRUE(app.call("start_session", {{"config", {{"mode", "toggle"}, {"enablePolish", false},
                                                       {"enableChat", true}}}}));
    EXPECT_EQ(session_events(), std::vector<std::string>{R"(session:state_changed {"state":"recording","isChat":true})"});
    EXPECT_TRUE(asked_selection.load());
    EXPECT_TRUE(state->chat_mode_active->load());
}

TEST_F(SessionCommandsTest, ArgumentsAndThePermissionGateAreCheckedBeforeAnythingMoves) {
    auto missing = app.call("start_session", {{"config", {{"mode", "toggle"}}}});
    ASSERT_FALSE(missing);
    // The configuration lacks a required field, so the call fails while its arguments are read. A
    // search is enough because the message may hold more than this phrase.
    EXPECT_NE(missing.error().find("missing field `enablePolish`"), std::string::npos) << missing.error();

    auto platform = std::make_shared<platform::permissions::FakePermissionPlatform>();
    platform->set_microphone_authorization(platform::permissions::kMicrophoneDenied);
    permissions::PermissionGate gate(platform, permissions::system_wait_clock());
    // A second command name runs the same start function with a gate that denies the microphone.
    // The lambda holds the gate by reference, so the command may be called only while this test
    // body is running.
    app.app().router().add("start_session_denied", framework::CommandMode::Async, [&gate](auto& context) {
        return start_session(context, gate, [] { return Json{{"ready", false}}; });
    });
    auto denied = app.call("start_session_denied", kDictation);
    ASSERT_FALSE(denied);
    EXPECT_EQ(denied.error(), "microphone permission denied");
    EXPECT_EQ(*state->session_state->lock(), SessionState::Idle);
    EXPECT_TRUE(session_events().empty());
    EXPECT_EQ(state->target_pid->load(), 4242);  // noted before the gate
}

TEST_F(SessionCommandsTest, CancelWithoutASessionStillAnnouncesIdle) {
    test::LogCapture logs;
    // A cancel waits up to two seconds for this flag. No start will raise it here, so it is raised
    // by hand to avoid the delay.
    state->pipeline_ready->send(true);
    ASSERT_TRUE(app.call("cancel_session"));
    EXPECT_EQ(session_events(), std::vector<std::string>{R"(session:state_changed {"state":"idle"})"});
    EXPECT_TRUE(logs.contains("cancel_session invoked"));
    EXPECT_TRUE(logs.contains("Session state: Idle -> Idle"));
}

TEST_F(SessionCommandsTest, ABuildFailureReturnsToIdleAndSaysWhy) {
    test::LogCapture logs;
    state->config->lock()->audio.device_id = "No such mic";
    // The start still succeeds with an unknown device, because the device is opened by the
    // background build. The failure arrives later, as events.
    ASSERT_TRUE(app.call("start_session", kDictation));
    ASSERT_TRUE(ready());
    // The ready flag says nothing about events, so their number is awaited separately: recording,
    // idle, then the error.
    ASSERT_TRUE(test::eventually([&] { return session_events().size() == 3; }));
    EXPECT_EQ(session_events(),
              (std::vector<std::string>{
                  R"(session:state_changed {"state":"recording"})", R"(session:state_changed {"state":"idle"})",
                  R"(session:error {"message":"Audio error: Device not found: No such mic","code":"pipeline_start_failed"})"}));
    EXPECT_EQ(*state->session_state->lock(), SessionState::Idle);
    EXPECT_TRUE(logs.contains("Pipeline start failed: Audio error: Device not found: No such mic"));
}

TEST_F(SessionCommandsTest, OfStartsRacingEachOtherExactlyOneWins) {
    constexpr int kStarts = 8;
    std::vector<std::future<test::CallResult>> replies;
    for (int i = 0; i < kStarts; ++i) {
        // The async policy forces real threads. With the default policy the calls could be
        // deferred until get() and run one after another, with no race.
        replies.push_back(std::async(std::launch::async, [this] { return app.call("start_session", kDictation); }));
    }
    int won = 0;
    for (auto& reply : replies) {
        auto result = reply.get();
        if (result) {
            ++won;
        } else {
            // A loser has to see the winner's Recording state, whenever it arrives.
            EXPECT_EQ(result.error(), "Session error: Cannot start session from state: Recording");
        }
    }
    EXPECT_EQ(won, 1);
    EXPECT_EQ(session_events(), std::vector<std::string>{R"(session:state_changed {"state":"recording"})"});
    // Seven refused starts left the generation alone; only the winner advanced it.
    EXPECT_EQ(state->session_generation->load(), 1u);
    ASSERT_TRUE(ready());
}

TEST_F(SessionCommandsTest, ACancelDuringASlowBuildReturnsAndTheLateBuildThrowsItsPipelineAway) {
    test::LogCapture logs;
    // Longer than the cancel's two-second wait, so the cancel has to give up while the build is
    // still opening the microphone.
    host->open_delay = 4s;
    ASSERT_TRUE(app.call("start_session", kDictation));
    auto began = std::chrono::steady_clock::now();
    ASSERT_TRUE(app.call("cancel_session"));
    auto took = std::chrono::steady_clock::now() - began;
    // It waits for the build at most two seconds, not until the microphone opens.
    EXPECT_GE(took, 1900ms);
    // The lower bound shows that the cancel did wait for the build. The upper bound stays below
    // the four-second opening, so it cannot have waited for that to end.
    EXPECT_LT(took, 3500ms);
    EXPECT_EQ(*state->session_state->lock(), SessionState::Idle);

    // The cancel moved the session generation on. When the build finishes, it finds a different
    // number from the one it began with and discards its pipeline instead of storing it.
    ASSERT_TRUE(test::eventually([&] {
        return logs.contains("Session generation changed during pipeline init, dropping stale pipeline");
    }));
    EXPECT_TRUE(state->pipeline_ready->borrow());
    EXPECT_FALSE(state->pipeline->lock()->has_value());
    EXPECT_TRUE(test::eventually([&] { return host->microphone->closed == 1; }, 2s));
    EXPECT_EQ(*state->session_state->lock(), SessionState::Idle);
    // The late build added no event after the cancel's idle.
    EXPECT_EQ(session_events().back(), R"(session:state_changed {"state":"idle"})");
}

TEST_F(SessionCommandsTest, ARecogniserThatCannotReachTheServiceIsReportedWithTheEndpointReason) {
    // The default settings use the cloud recogniser through the maker's service; signed out,
    // its endpoint cannot be resolved and the connection is refused.
    test::ScopedEnv backend("MURMO_BACKEND_URL", "http://127.0.0.1:9");
    state->config->set(config::AppConfig::defaults());
    ASSERT_TRUE(app.call("start_session", kDictation));
    ASSERT_TRUE(test::eventually([&] { return session_events().size() == 2; }));
    // Two events have already arrived. The pause gives an unwanted third, such as a repeated
    // error, time to show up in the exact comparison.
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(session_events(),
              (std::vector<std::string>{
                  R"(session:state_changed {"state":"recording"})",
                  R"(session:error {"message":"Auth error: 请先登录 orlenta.com 账号以使用语音识别","code":"stt_failed"})"}));
    // Unlike a failed build, a recogniser failure leaves the session recording, and no idle event
    // is sent.
    EXPECT_EQ(*state->session_state->lock(), SessionState::Recording);
}

TEST_F(SessionCommandsTest, ARecogniserFailureIsReportedOnceAndOnlyForTheCurrentSession) {
    state->session_generation->store(7);
    auto current = recogniser_failure_reporter(app.app(), state->session_generation, 7, std::nullopt);
    current(AppError::stt("WebSocket connect failed: Connection refused"));
    // The second failure goes through the same reporter, which has already spoken, so it is
    // dropped.
    current(AppError::stt("again"));
    // A new reporter has not used up its one report, so its silence comes from the mismatch
    // between its generation 6 and the current 7.
    auto stale = recogniser_failure_reporter(app.app(), state->session_generation, 6, std::nullopt);
    stale(AppError::stt("an older session's recogniser"));
    EXPECT_EQ(session_events(),
              std::vector<std::string>{
                  R"(session:error {"message":"STT error: WebSocket connect failed: Connection refused","code":"stt_failed"})"});
}

TEST_F(SessionCommandsTest, TheForwarderSendsEachPieceAndJoinsTheTranscriptWithSpaces) {
    auto channel = std::make_shared<stt::TranscriptChannel>(16);
    auto forwarder = spawn_forwarder(app.app(), channel, state->transcript);
    ASSERT_TRUE(channel->send({"hello", 0, true, 1200}));
    ASSERT_TRUE(channel->send({"world", 1, true, 800}));
    // Closing the channel lets the forwarder finish once it has taken both queued pieces. The
    // transcript is read only after that task has ended.
    channel->close();
    ASSERT_TRUE(forwarder.wait_for(10s));
    EXPECT_EQ(state->transcript->copy(), "hello world");
    std::vector<std::string> chunks;
    // The helper keeps session events only, so the transcript chunks are collected here.
    for (const auto& event : app.backend().events()) {
        if (event.event == "stt:transcript_chunk") chunks.push_back(event.payload_text);
    }
    EXPECT_EQ(chunks, (std::vector<std::string>{R"({"text":"hello","segment_id":0,"is_final":true,"duration_ms":1200})",
                                                R"({"text":"world","segment_id":1,"is_final":true,"duration_ms":800})"}));
}

TEST_F(SessionCommandsTest, TheNextLocalSessionReusesTheRecogniserOfTheLastOne) {
    test::install_models(dir.path());
    test::LogCapture logs;
    ASSERT_TRUE(app.call("start_session", kDictation));
    ASSERT_TRUE(ready());
    // Holding this pointer also keeps the recogniser alive, so a newly made one could not reuse
    // its address and pass the identity check at the end.
    auto engine = state->stt_engine_cache->copy();
    ASSERT_TRUE(engine);
    EXPECT_EQ(engine->kind(), stt::SttEngine::Kind::SenseVoice);
    ASSERT_TRUE(app.call("cancel_session"));

    ASSERT_TRUE(app.call("start_session", kDictation));
    // The second start lowered the flag again, so this waits for the second build rather than
    // seeing the first one's result.
    ASSERT_TRUE(ready());
    EXPECT_TRUE(logs.contains("Pipeline: reusing cached SttEngine"));
    EXPECT_EQ(state->stt_engine_cache->copy(), engine);
}

}  // namespace
}  // namespace murmo::session
