// Learning from a correction on a real X display: the text goes into the test entry
// program, the "user" corrects it a second later, and a fake judge names the corrected
// word, which must end up in the dictionary, in both records and in the two events.
#include <gtest/gtest.h>

#include <regex>
#include <thread>

#include "config/types/document_io.hpp"
#include "data_collector/types.hpp"
#include "framework/plugins/layer_clipboard.hpp"
#include "keychain/store_fixture.hpp"
#include "lib/command_table.hpp"
#include "platform/accessibility/atspi_accessibility.hpp"
#include "platform/clipboard/x11_clipboard.hpp"
#include "platform/key_events/xtest_key_events.hpp"
#include "platform/workspace/x11_workspace.hpp"
#include "state/app_state.hpp"
#include "support/fake_chat_server.hpp"
#include "support/eventually.hpp"
#include "support/headless_app.hpp"
#include "support/line_child.hpp"
#include "support/test_env.hpp"

namespace murmo::test::correction_x11 {
namespace {

using namespace std::chrono_literals;

// A program started by the test (the test entry window, the harness) is up within this even
// on a loaded two-core machine.
constexpr auto kStartLimit = 60s;

// The two texts differ in one word, reakt against React, so the edit has a single correction to
// learn.
constexpr const char* kInserted = "我在用 reakt 写前端";
constexpr const char* kEdited = "我在用 React 写前端";
// A JSON document sent as the judge's message text. Its word and desc come back below as the text
// and description of the dictionary entry.
constexpr const char* kJudgeAnswer = R"({"words":[{"word":"React","desc":"前端框架名"}]})";
// The monitor watches for ten seconds before it asks the judge.
constexpr auto kLearningPatience = 30s;

// Matches a lower-case version 4 UUID: the third group starts with 4 and the fourth with 8, 9, a
// or b. The static keeps the compiled expression for later calls.
const std::regex& uuid_v4() {
    static const std::regex shape("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
    return shape;
}

// Each test gets a fresh judge and data folder, while the platform services are installed once for
// the suite and shared by its tests.
class CorrectionLearningTest : public SecretStoreTest {
protected:
    // The workspace is installed before the accessibility layer, whose active_pid callback asks
    // platform::workspace for the front window. A failed ASSERT returns at once, so the later
    // services are then not installed.
    static void SetUpTestSuite() {
        auto workspace = platform::workspace::open_x11_workspace();
        ASSERT_TRUE(workspace.has_value()) << workspace.error();
        platform::workspace::install(*workspace);
        platform::key_events::install_factory([] { return platform::key_events::open_xtest_source(); });
        platform::accessibility::AtspiOptions options;
        // A callback rather than a fixed pid, because the front window changes as the tests open
        // their programs.
        options.active_pid = [] { return platform::workspace::frontmost_pid(); };
        auto accessibility = platform::accessibility::open_atspi(options);
        ASSERT_TRUE(accessibility.has_value()) << accessibility.error();
        platform::accessibility::install(*accessibility);
    }

    // The test entry program with its entry focused and known to the accessibility tree.
    std::unique_ptr<LineChild> open_entry(const std::string& title) {
        // Waits in three stages: the window is shown, the window manager has made it active, and
        // the accessibility tree reports a focused text element. The checks are EXPECT because
        // ASSERT cannot be used in a function that returns a value, so the entry is handed back
        // even when a stage times out.
        auto entry = std::make_unique<LineChild>(std::vector<std::string>{MURMO_TEST_ENTRY, title});
        EXPECT_EQ(entry->read_line(kStartLimit), "READY") << "the test entry program did not show its window";
        EXPECT_TRUE(eventually([&] { return platform::workspace::frontmost_pid() == entry->pid(); }, 30s))
            << "the window manager did not activate the test entry window";
        EXPECT_TRUE(eventually(
            [] {
                auto focused = platform::accessibility::current()->focused_element();
                return focused && focused->text_role;
            },
            30s))
            << "the accessibility tree never showed the entry focused";
        return entry;
    }

    // Reads the second message of the first request the judge received, so a request must have
    // arrived before this is called.
    std::string user_message_sent() const {
        return Json::parse(judge.body(0))["messages"][1]["content"].get<std::string>();
    }

    // The judge and the folder are fixture members, so they outlive the app and the harness, which
    // are locals of the test bodies.
    FakeChatServer judge;
    TempDir data;
};

TEST_F(CorrectionLearningTest, ACorrectedWordIsLearnedRecordedAndUndone) {
    HeadlessApp app;
    // The text has to reach another program, so this app gets a plugin that opens the real X11
    // clipboard.
    app.app().register_plugin(std::make_shared<framework::LayerClipboardPlugin>(
        [] { return platform::clipboard::open_x11_clipboard(); }));
    lib::register_commands(app.app());
    auto state = state::AppState::create(config::AppConfig::defaults(), data.path());
    {
        // The guard lives only inside these braces. Held any longer, it would keep the config
        // locked while the command and the learning need it. Turning use_builtin off and setting
        // base_url sends the judge's request to the local fake server.
        auto settings = state->config->lock();
        settings->ai.use_builtin = false;
        settings->ai.base_url = judge.base_url();
        settings->ai.api_key = "sk-desktop-judge";
        settings->ai.model = "judge-model";
    }
    app.app().states().manage(state);
    // Queued before the insertion, so the answer is ready whenever the monitor asks.
    judge.enqueue(FakeChatServer::text(kJudgeAnswer));

    auto entry = open_entry("Correction");
    auto reply = app.call_text("inject_text", {{"text", kInserted}}, "floating");
    ASSERT_EQ(reply.value_or(reply.error()), R"({"success":true,"method":"clipboard","error":null})");
    // The inserted text must be in the entry before the edit, or the set below would not be a
    // correction of it.
    ASSERT_EQ(entry->ask("get entry"), std::string("TEXT:") + kInserted);
    // One second out of the ten the monitor watches puts the edit clearly after the insertion and
    // well before the judge is asked.
    std::this_thread::sleep_for(1s);
    ASSERT_EQ(entry->ask(std::string("set ") + kEdited), "OK");

    // Waits for the later of the two learning events. As the order check below shows,
    // config:updated has been sent by then.
    auto learned = [&] {
        for (const auto& e : app.backend().events()) {
            if (e.event == "dictionary:auto-added") return true;
        }
        return false;
    };
    ASSERT_TRUE(eventually(learned, kLearningPatience));
    ASSERT_EQ(judge.request_count(), 1u);
    // The message holds the inserted text first, then the numbered states of the edited text. The
    // entry changed once, so there is a T1 and nothing after it.
    EXPECT_EQ(user_message_sent(), std::string("【注入文本】\n") + kInserted + "\n\n【用户编辑轨迹】\n[T1] " + kEdited);

    // Copies the list while the temporary guard is held; the lock is released at the end of the
    // statement.
    const auto words = state->config->lock()->dictionary.words;
    ASSERT_EQ(words.size(), 1u);
    // The id differs on each run, so its shape is checked alone and the id is then put into the
    // expected entry to compare the remaining fields.
    EXPECT_TRUE(std::regex_match(words[0].id, uuid_v4())) << words[0].id;
    EXPECT_EQ(words[0], (config::DictionaryWord{words[0].id, "React", "auto", "前端框架名", 0}));
    // The learned word must also be on disk, where the next start would read it.
    auto saved = config::parse_app_config(read_file(data.path() / "config.json"));
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->dictionary.words, words);

    std::vector<std::string> names;
    std::string added_payload;
    for (const auto& e : app.backend().events()) {
        // The insertion's own result and the session it ends are not the learning's events.
        if (e.event == "injection:result" || e.event == "session:state_changed") continue;
        names.push_back(e.event);
        if (e.event == "dictionary:auto-added") added_payload = e.payload_text;
    }
    // Comparing the whole list checks the order and also that neither event was sent twice.
    EXPECT_EQ(names, (std::vector<std::string>{"config:updated", "dictionary:auto-added"}));
    EXPECT_EQ(added_payload, R"({"words":[{"id":")" + words[0].id +
                                 R"(","text":"React","source":"auto","description":"前端框架名","frequency":0}]})");

    auto samples = state->data_dir->read_all_judge_samples();
    ASSERT_TRUE(samples && samples->size() == 1u);
    EXPECT_EQ((*samples)[0].injected_text, kInserted);
    // The snapshots hold the edited states; the inserted text is kept apart in injected_text.
    EXPECT_EQ((*samples)[0].edit_snapshots, std::vector<std::string>{kEdited});
    EXPECT_EQ((*samples)[0].accepted_words, std::vector<std::string>{"React"});
    EXPECT_FALSE((*samples)[0].user_undone);
    auto corrections = state->data_dir->read_all_corrections();
    ASSERT_TRUE(corrections && corrections->size() == 1u);
    EXPECT_EQ((*corrections)[0].final_edited_text, kEdited);
    EXPECT_EQ((*corrections)[0].learned_words, std::vector<std::string>{"React"});

    // The toast's Undo takes the word back and marks the sample.
    auto undone = app.call_text("undo_auto_dictionary", {{"ids", {words[0].id}}});
    EXPECT_EQ(undone.value_or(undone.error()), "null");
    EXPECT_TRUE(state->config->lock()->dictionary.words.empty());
    EXPECT_TRUE(config::parse_app_config(read_file(data.path() / "config.json"))->dictionary.words.empty());
    // Undo keeps the sample and flags it, whereas the word itself is removed from both memory and
    // the file.
    EXPECT_TRUE(state->data_dir->read_all_judge_samples().value().at(0).user_undone);
}

// Runs the same correction through the harness as a separate process, which takes one JSON command
// per line and prints replies and events as lines. The settings arrive by update_config instead of
// through shared state.
TEST_F(CorrectionLearningTest, TheHarnessPrintsBothEventsOfALearnedWord) {
    judge.enqueue(FakeChatServer::text(kJudgeAnswer));
    auto entry = open_entry("Harness Learning");
    TempDir home;
    LineChild harness({MURMO_HARNESS, "--desktop", "--data-dir", data.path().string(), "--home", home.path().string()});
    const Json ai = {{"useBuiltin", false}, {"baseUrl", judge.base_url()}, {"apiKey", "sk-harness"}, {"model", "m"}};
    harness.write_line(Json{{"cmd", "update_config"}, {"args", {{"partial", {{"ai", ai}}}}}}.dump());
    harness.write_line(Json{{"cmd", "inject_text"}, {"args", {{"text", kInserted}}}, {"label", "floating"}}.dump());

    std::vector<std::string> lines;
    bool injected = false;
    auto deadline = std::chrono::steady_clock::now() + kLearningPatience;
    while (std::chrono::steady_clock::now() < deadline) {
        // A short read limit lets the loop look at the deadline again even when the harness prints
        // nothing.
        auto line = harness.read_line(1s);
        if (!line) continue;
        // The reply to inject_text is recognized by its success field, and it is the signal to
        // make the correction.
        if (line->starts_with(R"({"ok":{"success")")) {
            injected = true;
            std::this_thread::sleep_for(1s);
            ASSERT_EQ(entry->ask(std::string("set ") + kEdited), "OK");
            continue;
        }
        // Lines printed before that reply, such as anything from update_config, are dropped, so
        // what is collected belongs to the learning.
        if (!injected) continue;
        lines.push_back(*line);
        if (line->find("dictionary:auto-added") != std::string::npos) break;
    }
    ASSERT_TRUE(injected);
    ASSERT_EQ(lines.size(), 2u) << ::testing::PrintToString(lines);
    EXPECT_EQ(lines[0], R"({"event":"config:updated","payload":null})");
    // The group captures the id by length and alphabet alone; uuid_v4 then checks its exact shape.
    static const std::regex added(
        R"re(\{"event":"dictionary:auto-added","payload":\{"words":\[\{"id":"([0-9a-f-]{36})","text":"React","source":"auto","description":"前端框架名","frequency":0\}\]\}\})re");
    std::smatch match;
    ASSERT_TRUE(std::regex_match(lines[1], match, added)) << lines[1];
    EXPECT_TRUE(std::regex_match(match[1].str(), uuid_v4())) << match[1].str();
    // The end of its input tells the harness to finish, so this comes before the wait.
    harness.close_input();
    EXPECT_EQ(harness.wait_exit(10s), 0);
}

}  // namespace
}  // namespace murmo::test::correction_x11
