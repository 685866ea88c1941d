// stop_session: the refusals, a whole dictation over the real pipeline and a fake language
// model, the processing steps' fall-backs, the record of the session, and the bounds that
// keep a stuck recogniser or a second stop from doing harm.

#include <gtest/gtest.h>

#include <filesystem>
#include <future>
#include <thread>

#include "clipboard_history/clipboard_history.hpp"
#include "polish/prompt.hpp"
#include "session/start_task.hpp"
#include "session/flow_fixtures.hpp"

namespace murmo::session {
namespace {

using namespace std::chrono_literals;
using test::FakeChatServer;

// Runs stop_session against a fake chat server and checks the reply, the events, the requests
// sent, the dictionary counts and the stored record. One test puts real speech through the
// pipeline; others use recording_with to supply a transcript directly. Settings and server replies
// have to be arranged before the stop, with the polish reply queued ahead of the translation. Two
// table tests cover line-end cleaning and recogniser names. The last tests hold a stop up with
// stuck tasks, an unreported build or a held settings lock, to check its time bounds and its order
// of steps.
std::string replaced(std::string text, std::string_view from, std::string_view to) {
    for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
    return text;
}

class SessionStopTest : public test::SessionFlow {
protected:
    // A failed or non-string reply becomes "<no text>", so the caller's comparison fails with a
    // readable value and the error is never dereferenced as text. The streamed reply.error() is
    // evaluated only when the expectation fails, so a successful reply is not asked for an error.
    std::string stop_text() {
        auto reply = app.call("stop_session");
        EXPECT_TRUE(reply) << reply.error();
        return reply && reply->is_string() ? reply->get<std::string>() : std::string("<no text>");
    }
    // The guard returned by lock() is a temporary that lives to the end of the statement, so the
    // settings are free again before the next call.
    void set_polish(bool enabled) { state->config->lock()->polish.enabled = enabled; }
};

TEST_F(SessionStopTest, AStopOutsideARecordingIsRefusedAndChangesNothing) {
    // Recording is the one state left out, since a stop is accepted there. The second member is
    // the state's name as it appears in the error text.
    const std::pair<SessionState, std::string> cases[] = {
        {SessionState::Idle, "Idle"}, {SessionState::Processing, "Processing"}, {SessionState::Ready, "Ready"}};
    for (const auto& [current, name] : cases) {
        // Setting the state directly announces nothing, so the empty event list after the loop
        // shows that the refusals announced nothing either.
        state->session_state->set(current);
        auto reply = app.call("stop_session");
        ASSERT_FALSE(reply);
        EXPECT_EQ(reply.error(), "Session error: Cannot stop session from state: " + name);
        EXPECT_EQ(state->session_state->copy(), current);
    }
    EXPECT_TRUE(events().empty());
    EXPECT_EQ(server.request_count(), 0u);
}

TEST_F(SessionStopTest, ADictationIsPolishedWithItsHintsCountedAndRecorded) {
    {
        // The enclosing block releases this lock before the session runs. The stop takes the same
        // lock to count words and would wait for it.
        auto settings = state->config->lock();
        settings->polish.enabled = true;
        settings->polish.custom_prompt = "只按这条提示处理";  // a dictation always uses the built-in prompt
        // The frequencies 2, 7, 5 and 7 include a tie and are not in sorted order, and the last
        // argument appears in brackets in the prompt. An empty one, as for Rust, must look the
        // same as none.
        settings->dictionary.words = {word("w1", "你好", 2), word("w2", "世界", 7, "地球"), word("w3", "Rust", 5, ""),
                                      word("w4", "speech", 7)};
        settings->profile.occupation = "工程师";
    }
    state->clipboard_history->lock()->push_front("copied words");
    server.enqueue(FakeChatServer::text("你好，世界。  \n\n"));

    record_speech(test::kDictationRequest);
    // call_text gives the reply as JSON text, so the quotes are part of the expected value. The
    // two spaces and two newlines queued after the sentence must be gone.
    auto reply = app.call_text("stop_session");
    ASSERT_TRUE(reply) << reply.error();
    EXPECT_EQ(*reply, R"("你好，世界。")");
    // What the recogniser hears is not fixed here, so the transcript is read back and the later
    // expectations are built from it.
    const std::string raw = state->transcript->copy();
    ASSERT_FALSE(raw.empty());

    auto shown = events();
    // One event more than a stop alone produces: the first belongs to the start of the recording
    // and is not examined.
    ASSERT_EQ(shown.size(), 3u);
    EXPECT_EQ(shown[1], R"(session:state_changed {"state":"processing"})");
    const std::string ready_prefix = R"(session:state_changed {"state":"ready","polishedText":"你好，世界。","durationSeconds":)";
    ASSERT_TRUE(shown[2].starts_with(ready_prefix)) << shown[2];
    // std::stod stops at the closing brace, so the rest of the event needs no trimming.
    const double shown_duration = std::stod(shown[2].substr(ready_prefix.size()));
    EXPECT_GT(shown_duration, 2.0);
    EXPECT_LT(shown_duration, 30.0);
    EXPECT_EQ(state->session_state->copy(), SessionState::Ready);

    // Most frequent first, ties in settings order; the hints after it in the order window,
    // profile, clipboard.
    ASSERT_EQ(server.request_count(), 1u);
    auto body = request_body(0);
    // Sorted by frequency the words are 世界 (7), speech (7), Rust (5) and 你好 (2), and only the last
    // goes without the mark. The {{text}} placeholder is filled with the raw transcript, which
    // also travels in the user message.
    const auto prompt =
        replaced(polish::prompt::build_polish_prompt("", {"⚡世界（地球）", "⚡speech", "⚡Rust", "你好"}), "{{text}}", raw) +
        "\n\n## 当前上下文\n- 应用：Editor" + "\n\n## 用户画像\n- 用户职业：工程师" + "\n\n" +
        *clipboard_history::build_clipboard_hint({"copied words"});
    EXPECT_EQ(body["messages"][0]["content"], prompt);
    EXPECT_EQ(body["messages"][1], (Json{{"role", "user"}, {"content", "<transcription>\n" + raw + "\n</transcription>"}}));
    EXPECT_EQ(body["model"], "m");
    EXPECT_EQ(body["temperature"], 0.0);
    EXPECT_EQ(body["thinking"], (Json{{"type", "disabled"}}));
    EXPECT_EQ(server.requests()[0].header("authorization"), "Bearer k");

    // The words of the polished text are counted, saved, and nobody is told.
    std::vector<std::uint32_t> expected_frequencies = {3, 8, 5, 7};
    std::vector<std::uint32_t> live, saved;
    for (const auto& w : state->config->copy().dictionary.words) live.push_back(w.frequency);
    for (const auto& w : saved_settings().dictionary.words) saved.push_back(w.frequency);
    // 你好 goes from 2 to 3 and 世界 from 7 to 8. Rust and speech do not occur in the polished text
    // and stay at 5 and 7.
    EXPECT_EQ(live, expected_frequencies);
    EXPECT_EQ(saved, expected_frequencies);
    EXPECT_TRUE(events("config:").empty());

    auto written = records();
    ASSERT_EQ(written.size(), 1u);
    const auto& record = written[0];
    EXPECT_EQ(record.id, state->last_session_id->copy().value_or(""));
    EXPECT_EQ(record.mode, "dictation");
    EXPECT_EQ(record.stt_provider, "sensevoice");
    EXPECT_EQ(record.raw_text, raw);
    EXPECT_EQ(record.polished_text, "你好，世界。");
    EXPECT_EQ(record.final_text, "你好，世界。");
    EXPECT_EQ(record.dictionary_hits, (std::vector<std::string>{"你好", "世界"}));
    EXPECT_EQ(record.dictionary_hit_count, 2u);
    // The record keeps every word in settings order, unlike the prompt, which sorts them by
    // frequency.
    EXPECT_EQ(record.hotwords, (std::vector<std::string>{"你好", "世界", "Rust", "speech"}));
    EXPECT_TRUE(record.polish_enabled);
    EXPECT_FALSE(record.translation_enabled);
    EXPECT_TRUE(record.injection_success);
    ASSERT_TRUE(record.duration_seconds);
    // The event and the record must report the same measured length, not two separate readings of
    // the clock.
    EXPECT_NEAR(*record.duration_seconds, shown_duration, 1e-6);
    EXPECT_FALSE(record.timestamp.empty());

    EXPECT_EQ(state->last_raw_text->copy(), raw);
    EXPECT_EQ(state->last_polished_text->copy(), "你好，世界。");
    EXPECT_EQ(state->last_hotwords->copy(), record.hotwords);
    EXPECT_EQ(state->last_dictionary_hits->copy(), record.dictionary_hits);

    // Nothing of the recording is left running.
    EXPECT_FALSE(state->pipeline->lock()->has_value());
    EXPECT_FALSE(state->transcript_forwarder->lock()->has_value());
    EXPECT_FALSE(state->recording_started_at->copy().has_value());
    // The count rises when the host's stream is destroyed, which need not have happened by the
    // time the reply arrives, so it is awaited.
    EXPECT_TRUE(test::eventually([&] { return host->microphone->closed == 1; }, 2s));
}

TEST_F(SessionStopTest, ATranslatedDictationKeepsThePolishedTextBeforeTheTranslation) {
    state->config->lock()->dictionary.words = {word("w1", "你好", 1), word("w2", "world", 1)};
    state->translation_requested->store(true);
    // Replies are handed out in the order they were queued: this one answers the polish request
    // and the next one the translation. The trailing "\r\n" of the second shows that a translation
    // is cleaned as well.
    server.enqueue(FakeChatServer::text("你好世界"));
    server.enqueue(FakeChatServer::text("hello world\r\n"));
    recording_with("ni hao shi jie");

    EXPECT_EQ(stop_text(), "hello world");
    ASSERT_EQ(server.request_count(), 2u);
    auto translation = request_body(1);
    EXPECT_EQ(translation["messages"][0]["content"], polish::prompt::build_translation_prompt("en-US"));
    EXPECT_EQ(translation["messages"][1]["content"], "<text>\n你好世界\n</text>");
    EXPECT_EQ(translation["temperature"], 0.3);
    EXPECT_FALSE(translation.contains("thinking"));

    auto written = records();
    ASSERT_EQ(written.size(), 1u);
    EXPECT_EQ(written[0].mode, "translation");
    EXPECT_EQ(written[0].polished_text, "你好世界");
    EXPECT_EQ(written[0].final_text, "hello world");
    EXPECT_EQ(written[0].dictionary_hits, std::vector<std::string>{"你好"});
    EXPECT_EQ(state->last_polished_text->copy(), "你好世界");
    // Counted on the polished text: a word only the translation holds is not.
    auto words = state->config->copy().dictionary.words;
    EXPECT_EQ(words[0].frequency, 2u);
    EXPECT_EQ(words[1].frequency, 1u);
}

TEST_F(SessionStopTest, TheSessionsRequestTranslatesAsTranslationTheSettingAsDictation) {
    // With polishing off, a translation is the only request a stop can make, so the request count
    // tells directly whether one ran.
    set_polish(false);
    struct Case {
        bool requested;
        bool enabled;
        bool translated;
        std::string mode;
    };
    // The second case is the subtle one: the setting alone does translate the text, yet the
    // session is still recorded as a dictation.
    const Case cases[] = {
        {true, false, true, "translation"}, {false, true, true, "dictation"}, {false, false, false, "dictation"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode + (c.requested ? " requested" : "") + (c.enabled ? " enabled" : ""));
        state->translation_requested->store(c.requested);
        state->config->lock()->translation.enabled = c.enabled;
        // The server and the records are shared by all the cases, so requests are counted as a
        // difference and only the newest record is examined.
        const auto before = server.request_count();
        if (c.translated) server.enqueue(FakeChatServer::text("translated"));
        recording_with("原文");
        EXPECT_EQ(stop_text(), c.translated ? "translated" : "原文");
        EXPECT_EQ(server.request_count() - before, c.translated ? 1u : 0u);
        auto written = records();
        ASSERT_FALSE(written.empty());
        EXPECT_EQ(written.back().mode, c.mode);
        EXPECT_EQ(written.back().translation_enabled, c.enabled);
    }
}

TEST_F(SessionStopTest, APolishThatCannotRunOrFailsHandsTheTranscriptOn) {
    // Trailing spaces and a final newline tell an untouched transcript from a cleaned one: the
    // first three cases must return it exactly, the last one cleaned.
    const std::string raw = "first  \nsecond\n";
    // arrange runs after the common settings are restored and before the recording. An empty
    // warning means the log is not checked.
    struct Case {
        std::string name;
        std::function<void()> arrange;
        std::string expected;
        std::string warning;
    };
    const Case cases[] = {
        {"switched off", [&] { set_polish(false); }, raw, ""},
        {"no credentials", [&] { state->config->lock()->ai.api_key = " "; }, raw, "polish: skipping ("},
        {"status 401",
         [&] { server.enqueue(FakeChatServer::error(401, "bad key")); },
         raw,
         "polish: failed (Polish error: API error 401 Unauthorized: bad key), using raw transcript"},
        // A reply without content gives the transcript back, cleaned like any reply.
        {"no content", [&] { server.enqueue(FakeChatServer::json(R"({"choices":[{"message":{}}]})")); }, "first\nsecond",
         ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Opened anew for each case, so a warning logged by an earlier case cannot satisfy a later
        // one.
        test::LogCapture logs;
        // Undoes what earlier cases changed: the first switches polishing off and the second
        // blanks the key.
        set_polish(true);
        state->config->lock()->ai.api_key = "k";
        c.arrange();
        recording_with(raw);
        EXPECT_EQ(stop_text(), c.expected);
        if (!c.warning.empty()) {
            EXPECT_TRUE(logs.contains(c.warning)) << logs.text();
        }
        EXPECT_EQ(records().back().polished_text, c.expected);
    }
    // Only the 401 and the reply without content reached the server. A total of two also shows
    // that the failed request was not repeated.
    EXPECT_EQ(server.request_count(), 2u);
}

TEST(NormalizeNewlines, CleansLineEndsInItsOwnOrder) {
    // In the first case the two spaces before "\n" go, "\r\n" becomes "\n", and the newlines at
    // the end are dropped, leaving "a\nb". A single space before a newline and a lone "\r" are
    // kept.
    const std::pair<std::string, std::string> cases[] = {
        {"a  \nb\r\n\n\n", "a\nb"},
        {"a  \r\n", "a  "},  // the two spaces come before "\r\n" is made "\n"
        {"a \nb", "a \nb"},
        {"a\r", "a\r"},
        {"a\n \n", "a\n "},
        {"\n\n", ""},
        {"", ""},
    };
    for (const auto& [input, output] : cases) EXPECT_EQ(normalize_newlines(input), output) << input;
}

TEST(SttProviderName, NamesTheRecogniserTheSettingsChoose) {
    struct Case {
        std::string provider;
        bool volc_enabled;
        std::string model_id;
        std::string name;
    };
    // The provider has to be exactly "volc" and enabled; a leading space is enough to miss it.
    // Otherwise the model id decides, with case mattering, and ids that are not recognised as
    // whisper, such as "whisp", are reported as sensevoice.
    const Case cases[] = {
        {"volc", true, "whisper-medium", "volc"},
        {"volc", false, "whisper-medium", "whisper"},
        {" volc", true, "sensevoice-small", "sensevoice"},
        {"local", true, "whisper", "whisper"},
        {"local", false, "Whisper-medium", "sensevoice"},
        {"local", false, "whisp", "sensevoice"},
    };
    for (const auto& c : cases) {
        auto settings = config::AppConfig::defaults();
        settings.stt.provider = c.provider;
        settings.volc_asr.enabled = c.volc_enabled;
        settings.stt.model_id = c.model_id;
        EXPECT_EQ(stt_provider_name(settings), c.name) << c.provider << " " << c.model_id;
    }
}

TEST_F(SessionStopTest, NothingSaidMakesNoRequestAndAnEmptyText) {
    // Polishing is not switched off here, so it is the empty transcript that keeps the request
    // count at zero.
    recording_with("");
    EXPECT_EQ(stop_text(), "");
    EXPECT_EQ(server.request_count(), 0u);
    auto shown = events();
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_TRUE(shown[1].starts_with(R"(session:state_changed {"state":"ready","polishedText":"","durationSeconds":)"))
        << shown[1];
    // A session in which nothing was said still gets its record.
    EXPECT_EQ(records().at(0).raw_text, "");
}

TEST_F(SessionStopTest, FilesThatCannotBeWrittenAreLoggedAndTheTextStillReturned) {
    test::LogCapture logs;
    set_polish(false);
    // The word occurs in the transcript, so its count changes from 1 to 2 and the stop has a
    // reason to save the settings, which is the save that must fail.
    state->config->lock()->dictionary.words = {word("w1", "kept", 1)};
    test::write_file(dir.path() / "data", "a file where the folder should be");
    std::filesystem::create_directories(dir.path() / "config.json");  // a folder where the file should be
    recording_with("kept text");
    EXPECT_EQ(stop_text(), "kept text");
    EXPECT_TRUE(logs.contains("Failed to record session data: ")) << logs.text();
    EXPECT_TRUE(logs.contains("save_config after frequency update failed: ")) << logs.text();
    // The new count stays in memory for the next save.
    EXPECT_EQ(state->config->copy().dictionary.words[0].frequency, 2u);
    EXPECT_EQ(state->last_raw_text->copy(), "kept text");
    EXPECT_EQ(state->session_state->copy(), SessionState::Ready);
}

TEST_F(SessionStopTest, ARecogniserThatNeverEndsIsGivenUpOnWithinTheBounds) {
    test::LogCapture logs;
    set_polish(false);
    recording_with("");
    // The task loops until its stop token is triggered, so it never finishes by itself but can
    // still be ended by an abort.
    auto stuck = [] {
        return runtime::spawn_awaitable([](std::stop_token stop) {
            while (runtime::sleep_for(stop, 10ms)) {
            }
        });
    };
    auto vad_task = stuck();
    auto stt_task = stuck();
    // Replaces whatever pipeline the recording had with the two stuck tasks, so the stop has to
    // drain tasks that will not end.
    state->pipeline->set(PipelineHandle(std::make_shared<std::atomic<bool>>(false), vad_task, stt_task, [] {}));
    // The transcript channel stays open: its recogniser never lets go of it.
    auto transcripts = std::make_shared<stt::TranscriptChannel>(16);
    auto forwarder = spawn_forwarder(app.app(), transcripts, state->transcript);
    state->transcript_forwarder->set(forwarder);
    // Sent before the stop, so the words must survive although the forwarder carrying them has to
    // be aborted.
    ASSERT_TRUE(transcripts->send({"late words", 0, true, 500}));

    StopLimits limits;
    limits.drain_per_task = 100ms;
    limits.forwarder_wait = 1s;
    const auto began = std::chrono::steady_clock::now();
    auto text = manager().stop(limits);
    const auto took = std::chrono::steady_clock::now() - began;
    ASSERT_TRUE(text) << text.error().to_string();
    EXPECT_EQ(*text, "late words");
    // The least time is the sum of the waits: 100 ms for each of the two tasks plus 1 s for the
    // forwarder makes 1200 ms. A shorter run would mean that one of them was skipped.
    EXPECT_GE(took, 1200ms);
    EXPECT_LT(took, 5s);
    EXPECT_TRUE(logs.contains("transcript forwarder still running after 1 s, aborting")) << logs.text();
    // Giving up must also end the tasks, not just stop waiting for them; otherwise they would run
    // on after the session.
    EXPECT_TRUE(forwarder.wait_for(2s));
    EXPECT_TRUE(vad_task.wait_for(2s));
    EXPECT_TRUE(stt_task.wait_for(2s));
    EXPECT_EQ(state->session_state->copy(), SessionState::Ready);
}

TEST_F(SessionStopTest, OfTwoRacingStopsOneFinishesAndOneIsRefused) {
    state->config->lock()->dictionary.words = {word("w1", "你好", 4)};
    server.enqueue(FakeChatServer::text("你好"));
    recording_with("ni hao");
    // The stop that wins waits for the build, so the other finds it still processing and is
    // answered at once; only then is the build reported.
    state->pipeline_ready->send(false);
    // std::launch::async gives each stop its own thread. A deferred call would never report ready
    // to the poll below.
    auto first = std::async(std::launch::async, [this] { return app.call("stop_session"); });
    auto second = std::async(std::launch::async, [this] { return app.call("stop_session"); });
    auto answered = [](auto& reply) { return reply.wait_for(0s) == std::future_status::ready; };
    ASSERT_TRUE(test::eventually([&] { return answered(first) || answered(second); }, 10s));
    // Sent only after one stop has been answered. Sooner, the winner could reach Ready first and
    // the loser would be refused with a different state in its message.
    state->pipeline_ready->send(true);

    std::vector<test::CallResult> replies = {first.get(), second.get()};
    // Either thread may win, so the replies are judged by their content and not by their position.
    int finished = 0;
    for (const auto& reply : replies) {
        if (reply) {
            ++finished;
            EXPECT_EQ(*reply, Json("你好"));
        } else {
            EXPECT_EQ(reply.error(), "Session error: Cannot stop session from state: Processing");
        }
    }
    EXPECT_EQ(finished, 1);
    EXPECT_EQ(server.request_count(), 1u);
    EXPECT_EQ(records().size(), 1u);
    // Counted once, from 4 to 5; if both stops had run to the end it would be 6.
    EXPECT_EQ(state->config->copy().dictionary.words[0].frequency, 5u);
    EXPECT_EQ(events().size(), 2u);  // processing and ready, once each
}

// The next dictation may start as soon as this one is ready and its text inserted, while
// this stop still counts the dictionary words and writes its record: the record keeps the
// id of the session it belongs to.
TEST_F(SessionStopTest, TheRecordKeepsItsSessionsIdWhenTheNextSessionStarts) {
    // An empty transcript needs no reply from the server, so none is queued.
    recording_with("");
    state->last_session_id->set("first");
    // Declared outside the block that holds the lock. The destructor of a std::async future waits
    // for its task, so if an assertion returns early the lock has to be released first, or the
    // test would hang.
    std::future<test::CallResult> stopped, started;
    {
        // The stop counts the words under the settings lock; held here, it waits there.
        auto settings = state->config->lock();
        stopped = std::async(std::launch::async, [this] { return app.call("stop_session"); });
        // Ready is reached while the lock is still held here, which shows that the state changes
        // before the words are counted.
        ASSERT_TRUE(test::eventually([&] { return state->session_state->copy() == SessionState::Ready; }, 30s));
        state->session_state->set(SessionState::Idle);  // the text was inserted
        started = std::async(std::launch::async, [this] { return app.call("start_session", test::kDictationRequest); });
        // Waits until the new session has stored its own id. Only then does the block end and let
        // the first stop go on, so a record that read the id late would pick up the wrong one.
        ASSERT_TRUE(test::eventually([&] { return state->last_session_id->copy() != "first"; }, 30s));
    }
    ASSERT_EQ(stopped.wait_for(30s), std::future_status::ready);
    ASSERT_TRUE(stopped.get());
    ASSERT_EQ(started.wait_for(30s), std::future_status::ready);
    ASSERT_TRUE(started.get());
    auto written = records();
    // The second session is still unfinished, so the single record can only come from the first.
    ASSERT_EQ(written.size(), 1u);
    EXPECT_EQ(written[0].id, "first");
    EXPECT_NE(state->last_session_id->copy(), "first");
}

}  // namespace
}  // namespace murmo::session
