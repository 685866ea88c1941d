/*
 * Tests the monitor's text helpers directly, then its whole run after an insertion: polling the
 * focused field, asking the judge about edits and learning words from the answer. The run uses a
 * virtual clock that moves only when the monitor sleeps, and each sleep applies the field changes
 * that have come due, so ten seconds pass at once and in a fixed order. A local fake chat server
 * plays the judge, and a temporary directory takes the settings and records. Results are read from
 * the log lines, the server's requests, the written files and the sent events.
 */
#include <gtest/gtest.h>

#include <functional>
#include <map>

#include "config/secure/secure_store.hpp"
#include "config/types/document_io.hpp"
#include "data_collector/fixtures.hpp"
#include "dictionary/judge.hpp"
#include "injection/monitor.hpp"
#include "keychain/store_fixture.hpp"
#include "platform/accessibility/fake_accessibility.hpp"
#include "proxy/endpoints.hpp"
#include "runtime/runtime.hpp"
#include "state/app_state.hpp"
#include "support/fake_chat_server.hpp"
#include "support/headless_app.hpp"
#include "support/test_env.hpp"

namespace murmo::injection::monitor {
namespace {

using namespace std::chrono_literals;
using platform::accessibility::ElementId;
using platform::accessibility::FocusedElement;
using test::FakeChatServer;

// The captured log is filtered by this target, so the expected lists hold the monitor's own lines
// and nothing from other modules.
constexpr const char* kTarget = "murmo_lib::injection::monitor";

// The expected values equal the longest common subsequence divided by the length of the first
// text. "hello" and "help" share "hel", so 3 / 5 = 0.6. The order of the arguments matters: extra
// characters in the second text cost nothing, as "ab" within "xaxbx" shows, and an empty first
// text gives 1.
TEST(SimilarityRatio, HowMuchOfTheFirstTextSurvives) {
    const std::string long_text(4001, 'a');
    struct Case {
        std::string a, b;
        float ratio;
    };
    const Case cases[] = {
        {"abc", "abd", 2.0f / 3.0f},
        {"hello", "help", 0.6f},
        {"abcd", "xy", 0.0f},
        {"", "anything", 1.0f},
        {"", "", 1.0f},
        {"abc", "", 0.0f},
        {"ab", "xaxbx", 1.0f},
        // Characters, not bytes: one changed Chinese character out of four.
        {"我在用户", "我在用戶", 0.75f},
        {"😀ab", "ab", 2.0f / 3.0f},
        // Over 4000 characters on either side the pair is not compared.
        {long_text, "b", 1.0f},
        {"abc", long_text, 1.0f},
        {std::string(4000, 'a'), std::string(4000, 'b'), 0.0f},
    };
    // Only the first 20 bytes are printed on failure, because some cases hold thousands of
    // characters.
    for (const auto& c : cases) {
        EXPECT_FLOAT_EQ(similarity_ratio(c.a, c.b), c.ratio) << c.a.substr(0, 20) << " / " << c.b.substr(0, 20);
    }
}

TEST(SampleSnapshots, SpreadsOverTheListKeepingFirstAndLast) {
    // Each entry is its own index as text, so the picked values read directly as positions.
    auto numbered = [](std::size_t n) {
        std::vector<std::string> list;
        for (std::size_t i = 0; i < n; ++i) list.push_back(std::to_string(i));
        return list;
    };
    struct Case {
        std::size_t n, k;
        std::vector<std::string> picked;
    };
    // The positions follow (n - 1) * i / (k - 1) in whole numbers for i from 0 to k - 1. For n =
    // 12 and k = 5 that is 11 * i / 4, giving 0, 2, 5, 8 and 11.
    const Case cases[] = {
        {12, 5, {"0", "2", "5", "8", "11"}},
        {6, 5, {"0", "1", "2", "3", "5"}},
        {5, 5, {"0", "1", "2", "3", "4"}},
        {2, 5, {"0", "1"}},
        {0, 5, {}},
        {20, 5, {"0", "4", "9", "14", "19"}},
        {7, 2, {"0", "6"}},
        // Repeated indices collapse: (3 - 1) * i / 4 gives 0, 1, 1.
        {3, 5, {"0", "1", "2"}},
        {4, 4, {"0", "1", "2", "3"}},
        {5, 4, {"0", "1", "2", "4"}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(sample_snapshots(numbered(c.n), c.k), c.picked) << "n=" << c.n << " k=" << c.k;
    }
}

// A snapshot drops out when it still contains the whole text, when it is empty, or when too little
// of the text survives, as with "xyz". Repeats are collapsed after that, so two equal edits on
// either side of a dropped one become neighbours and count once. The text of 4001 characters stays
// because its similarity is not computed and counts as 1.
TEST(EditsForJudge, KeepsEditLikeStatesWithoutRepeatsInARow) {
    const std::string text = "hello world";
    struct Case {
        std::string name;
        std::vector<std::string> snapshots;
        std::vector<std::string> kept;
    };
    const Case cases[] = {
        {"untouched", {"hello world"}, {}},
        {"appended only", {"hello world", "hello world, and more", "say hello world"}, {}},
        {"deleted everything", {"hello world", ""}, {}},
        {"edited then restored", {"hello world", "hello wrld", "hello world"}, {"hello wrld"}},
        {"A, B, A with B dropped", {"hello world", "hello w0rld", "xyz", "hello w0rld"}, {"hello w0rld"}},
        {"A, B, A all kept", {"hello world", "hello w0rld", "hello wor1d", "hello w0rld"},
         {"hello w0rld", "hello wor1d", "hello w0rld"}},
        {"over 4000 characters without the text", {"hello world", std::string(4001, 'z')}, {std::string(4001, 'z')}},
    };
    for (const auto& c : cases) EXPECT_EQ(edits_for_judge(c.snapshots, text), c.kept) << c.name;
}

// --- The monitor's run, on a virtual clock ------------------------------------------------

// What happens at a virtual time after the monitor started: the focused field changes, or
// a newer recording begins.
struct Step {
    // Steps must be listed by rising time, since the clock looks only at the first one left.
    std::chrono::milliseconds at;
    std::function<void()> action;
};

class CountingAccessibility : public platform::accessibility::FakeAccessibility {
public:
    // Counted before the read, so attempts that find nothing readable are included.
    std::optional<platform::accessibility::TextValue> focused_text() override {
        ++reads;
        return FakeAccessibility::focused_text();
    }
    std::atomic<int> reads{0};
};

class MonitorRunTest : public test::SecretStoreTest {
protected:
    void SetUp() override {
        test::SecretStoreTest::SetUp();
        state = state::AppState::create(config::AppConfig::defaults(), dir.path());
        harness.app().states().manage(state);
        // The tree is installed through a free function, outside the fixture, so TearDown has to
        // take it out again or later tests would still read from it.
        platform::accessibility::install(tree);
        use_custom_judge();
        // Time starts at the clock's epoch and moves only in sleep below, which makes the number
        // of polls exact.
        pacing.now = [this] { return std::chrono::steady_clock::time_point{} + clock; };
        pacing.sleep = [this](std::chrono::milliseconds duration) {
            clock += duration;
            // A step due exactly at the wake-up time is applied before the monitor reads again,
            // and a long sleep may apply several in turn.
            while (!timeline.empty() && timeline.front().at <= clock) {
                // Moved out first, because the erase destroys the entry and the action runs after
                // it.
                auto step = std::move(timeline.front());
                timeline.erase(timeline.begin());
                step.action();
            }
        };
        pacing.judge_limits.request_timeout = 5s;
    }
    void TearDown() override {
        platform::accessibility::install(nullptr);
        test::SecretStoreTest::TearDown();
    }

    void use_custom_judge() {
        // The settings stay locked until this function returns.
        auto settings = state->config->lock();
        settings->ai.use_builtin = false;
        settings->ai.base_url = server.base_url();
        settings->ai.api_key = "sk-monitor-key";
        settings->ai.model = "judge-model";
    }

    // The field (one element) shows `text` from the given time on.
    Step field(std::chrono::milliseconds at, std::string text, std::string path = "/field") {
        // The path is the element's identity. With the default path the same field changes its
        // text; with another path the focus has moved to a different element.
        return {at, [this, text = std::move(text), path = std::move(path)] {
                    tree->set_focused(FocusedElement{{":1.5", path}, "text", true, false}, std::nullopt, text);
                }};
    }
    Step unreadable(std::chrono::milliseconds at) {
        // A focused element without text, which is how losing the readable field looks to the
        // monitor.
        return {at, [this] { tree->set_focused(FocusedElement{{":1.5", "/button"}, "push button", false, false}); }};
    }
    Step new_recording(std::chrono::milliseconds at) {
        // Raising the shared generation is all that a newer recording does here; the running
        // monitor still holds the older number and so sees that it is superseded.
        return {at, [this] { state->monitor_generation->fetch_add(1); }};
    }

    // Runs the monitor on the insertion of `text` with the timeline; the field holds
    // `initial` before anything happens.
    std::expected<void, std::string> watch(std::string text, std::optional<std::string> initial,
                                           std::vector<Step> steps) {
        // The initial text is applied right away rather than queued, so it is there before the
        // first sleep. Without one, the tree stays as the test left it.
        if (initial) field(0ms, *initial).action();
        timeline = std::move(steps);
        // fetch_add returns the old value, so adding 1 gives the generation this run owns: from 0
        // the run gets 1, and a later new_recording makes it 2.
        const auto generation = state->monitor_generation->fetch_add(1) + 1;
        return run(harness.app(), text, generation, pacing);
    }

    std::string data_file(const char* name) const {
        const auto path = dir.path() / "data" / name;
        // A missing file reads as an empty string, so comparing with "" also covers a record that
        // was never written.
        return std::filesystem::exists(path) ? test::read_file(path) : std::string();
    }

    test::TempDir dir;
    test::HeadlessApp harness;
    std::shared_ptr<state::AppState> state;
    std::shared_ptr<CountingAccessibility> tree = std::make_shared<CountingAccessibility>();
    FakeChatServer server;
    Pacing pacing;
    std::chrono::milliseconds clock{0};
    std::vector<Step> timeline;
};

// The edit replaces two of the 13 characters, r by R and k by c, so 11 / 13 or about 0.85 of the
// insertion survives: close enough to count as a correction.
constexpr const char* kInserted = "我在用 reakt 写前端";
constexpr const char* kEdited = "我在用 React 写前端";
const std::string kNoWords = R"({"words":[]})";

TEST_F(MonitorRunTest, EndsAtEachEarlyExitWithItsLogLine) {
    struct Case {
        std::string name;
        std::function<void()> before;
        std::string text;
        std::optional<std::string> initial;
        std::function<std::vector<Step>()> steps;
        int reads;
        std::vector<std::string> log;
    };
    auto no_steps = [] { return std::vector<Step>{}; };
    // The reads column shows how far each run got: 0 means it ended before looking at the field, 1
    // means the first look ended it. 20 fits a first read at 300 ms and one every 500 ms after it,
    // the last at 9800 ms.
    const Case cases[] = {
        {"auto-learn off", [this] { state->config->lock()->dictionary.auto_learn_enabled = false; }, kInserted, kInserted,
         no_steps, 0, {"DEBUG monitor: auto-learn disabled; skip"}},
        {"only white space", {}, " \n\u3000 ", kInserted, no_steps, 0, {}},
        {"superseded within the first 300 ms", {}, kInserted, kInserted, [this] { return std::vector{new_recording(100ms)}; },
         0, {}},
        {"nothing readable", {}, kInserted, std::nullopt, no_steps, 1,
         {"DEBUG monitor: initial read returned None; skip"}},
        {"the paste did not land", {}, kInserted, "something else", no_steps, 1,
         {"DEBUG monitor: injected text not visible in initial read; skip"}},
        {"untouched for ten seconds", {}, kInserted, kInserted, no_steps, 20,
         {"DEBUG monitor: window elapsed", "DEBUG monitor: no snapshots look like in-place edits of injected; skip"}},
        {"only appended to", {}, kInserted, kInserted,
         [this] { return std::vector{field(1000ms, std::string(kInserted) + "。"), field(2000ms, "嗯 " + std::string(kInserted) + "。")}; },
         20, {"DEBUG monitor: window elapsed", "DEBUG monitor: no snapshots look like in-place edits of injected; skip"}},
        {"deleted everything", {}, kInserted, kInserted, [this] { return std::vector{field(1000ms, "")}; }, 20,
         {"DEBUG monitor: window elapsed", "DEBUG monitor: no snapshots look like in-place edits of injected; skip"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Set again for each case because the first one switches it off; the case's own change has
        // to come after this.
        state->config->lock()->dictionary.auto_learn_enabled = true;
        if (c.before) c.before();
        // Clears the previous case's field, which would otherwise be readable in the case that
        // expects nothing.
        tree->set_focused(std::nullopt);
        tree->reads = 0;
        clock = 0ms;
        data_collector::testing::LogCapture log;
        EXPECT_TRUE(watch(c.text, c.initial, c.steps()));
        EXPECT_EQ(tree->reads, c.reads);
        EXPECT_EQ(log.messages(kTarget), c.log);
    }
    // Checked once after the loop, so it covers all the cases together: none of them may reach the
    // judge or leave a sample.
    EXPECT_EQ(server.request_count(), 0u);
    EXPECT_EQ(data_file("judge_samples.jsonl"), "");
}

TEST_F(MonitorRunTest, TheJudgeSeesTheEditsThatLookLikeCorrections) {
    auto inserted = std::string(kInserted);
    auto twelve = [&] {
        std::vector<Step> steps;
        // The first 13 bytes are "我在用 rea": three characters of 3 bytes, a space and three
        // letters, so no character is cut in half. Changes at 800 ms, 1300 ms and so on each have
        // a poll of their own, so all twelve become snapshots before five are chosen.
        for (int i = 0; i < 12; ++i) steps.push_back(field(std::chrono::milliseconds(800 + 500 * i), inserted.substr(0, 13) + std::to_string(i)));
        return steps;
    };
    std::vector<std::string> twelve_edits;
    for (int i = 0; i < 12; ++i) twelve_edits.push_back(inserted.substr(0, 13) + std::to_string(i));
    const std::string big(4001, 'x');
    struct Case {
        std::string name;
        std::function<std::vector<Step>()> steps;
        std::vector<std::string> edits;
        std::string last_log;
    };
    const Case cases[] = {
        {"edited, then restored", [&] { return std::vector{field(1000ms, kEdited), field(2000ms, inserted)}; },
         {kEdited}, "DEBUG monitor: window elapsed"},
        {"A, B, A with B dropped",
         [&] { return std::vector{field(1000ms, kEdited), field(2000ms, "完全不同"), field(3000ms, kEdited)}; },
         {kEdited}, "DEBUG monitor: window elapsed"},
        {"over 4000 characters without the text", [&] { return std::vector{field(1000ms, big)}; }, {big},
         "DEBUG monitor: window elapsed"},
        {"twelve edits", twelve, {twelve_edits[0], twelve_edits[2], twelve_edits[5], twelve_edits[8], twelve_edits[11]},
         "DEBUG monitor: window elapsed"},
        {"focus moves to a button after three edits",
         [&] {
             // The text set at 3000 ms must not show up: the run stops polling when it finds the
             // button at 2500 ms and judges the three edits seen until then.
             return std::vector{field(1000ms, "我在用 Re 写前端"), field(1500ms, "我在用 Rea 写前端"),
                                field(2000ms, kEdited), unreadable(2500ms), field(3000ms, "我在用 Reac 写前端")};
         },
         {"我在用 Re 写前端", "我在用 Rea 写前端", kEdited}, "DEBUG monitor: focus left readable control; settle"},
        // Another field's content never reaches the judge, however much it resembles an edit.
        {"another element focused",
         [&] { return std::vector{field(1000ms, kEdited), field(2000ms, "我在用 reakt 写后端", "/other-field")}; },
         {kEdited}, "DEBUG monitor: focus left readable control; settle"},
        {"superseded while polling still judges",
         [&] { return std::vector{field(1000ms, kEdited), new_recording(1900ms), field(2500ms, "我在用 Reakt 写前端")}; },
         {kEdited}, "DEBUG monitor: superseded by new recording / inject; settle"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        clock = 0ms;
        // The server lives through the whole loop, so this count is also the index of the request
        // the current case will make.
        const auto requests_before = server.request_count();
        // The answer has to be queued before the run, which asks the judge before it returns.
        server.enqueue(FakeChatServer::text(kNoWords));
        data_collector::testing::LogCapture log;
        EXPECT_TRUE(watch(kInserted, kInserted, c.steps()));
        ASSERT_EQ(server.request_count(), requests_before + 1);
        const auto body = Json::parse(server.body(requests_before));
        // The expected message comes from the same builder the judge uses, so a mismatch points to
        // the list of edits or their order, not to the wording of the prompt.
        EXPECT_EQ(body["messages"][1]["content"], dictionary::judge::build_user_message(kInserted, c.edits));
        const auto lines = log.messages(kTarget);
        // Stops here if lines are missing, since the next two checks index into the list.
        ASSERT_GE(lines.size(), 2u);
        EXPECT_EQ(lines[0], c.last_log);
        EXPECT_EQ(lines[1], "DEBUG monitor: judge returned no words");
    }
}

TEST_F(MonitorRunTest, CredentialsThatCannotBeResolvedEndQuietly) {
    // Overrides the custom service chosen in SetUp. The edit is a valid one, so the missing
    // sign-in is the only reason to stop.
    state->config->lock()->ai.use_builtin = true;  // built-in service, nobody signed in
    data_collector::testing::LogCapture log;
    EXPECT_TRUE(watch(kInserted, kInserted, {field(1000ms, kEdited)}));
    const std::string auth = "Auth error: 请先登录 " + std::string(proxy::ACCOUNT_SITE_DOMAIN) + " 账号以使用 AI 功能";
    EXPECT_EQ(log.messages(kTarget), (std::vector<std::string>{"DEBUG monitor: window elapsed",
                                                               "INFO monitor: skip learning (" + auth + "）"}));
    EXPECT_EQ(server.request_count(), 0u);
    // The whole directory is absent, so no sample is written when the judge could not be asked,
    // unlike after a judge that was asked and failed.
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "data"));
}

TEST_F(MonitorRunTest, AFailedJudgeLeavesASampleWithEmptyListsAndNothingElse) {
    server.enqueue(FakeChatServer::error(500, "boom"));
    data_collector::testing::LogCapture log;
    // A failed judge does not make the run fail; it ends as a success with a warning in the log.
    EXPECT_TRUE(watch(kInserted, kInserted, {field(1000ms, kEdited)}));
    EXPECT_EQ(log.messages(kTarget).back(),
              "WARN monitor: LLM judge failed: Polish error: judge 500 Internal Server Error: boom");
    auto samples = state->data_dir->read_all_judge_samples();
    // The size is part of the assertion because the following lines read the first sample.
    ASSERT_TRUE(samples && samples->size() == 1u);
    EXPECT_EQ((*samples)[0].edit_snapshots, std::vector<std::string>{kEdited});
    EXPECT_TRUE((*samples)[0].judge_output.empty());
    EXPECT_TRUE((*samples)[0].accepted_words.empty());
    EXPECT_EQ(data_file("corrections.jsonl"), "");
    EXPECT_TRUE(state->config->lock()->dictionary.words.empty());
    EXPECT_TRUE(harness.backend().events().empty());
}

TEST_F(MonitorRunTest, LearnedWordsAreRecordedThenAdded) {
    *state->last_session_id->lock() = "s-42";
    *state->last_raw_text->lock() = "我在用 reakt 写前端";
    *state->last_polished_text->lock() = kInserted;
    *state->last_hotwords->lock() = {"Vue"};
    *state->last_dictionary_hits->lock() = {};
    // "Vue" is already in the dictionary, so the judge's "vue" is no candidate although its case
    // differs. Only "React" is learned, and the log counts one.
    state->config->lock()->dictionary.words = {{"m1", "Vue", "manual", std::nullopt, 2}};
    server.enqueue(FakeChatServer::text(R"({"words":[{"word":"React","desc":"前端框架名"},{"word":"vue"}]})"));
    data_collector::testing::LogCapture log;
    EXPECT_TRUE(watch(kInserted, kInserted, {field(1000ms, kEdited)}));
    EXPECT_EQ(log.messages(kTarget).back(), "INFO auto-dictionary: adding candidates count=1");

    const auto words = state->config->lock()->dictionary.words;
    ASSERT_EQ(words.size(), 2u);
    // The new word goes to the front. Its id is generated, so it is taken from the result, while
    // the other fields are fixed, including the frequency of 0.
    EXPECT_EQ(words[0], (config::DictionaryWord{words[0].id, "React", "auto", "前端框架名", 0}));
    auto saved = config::parse_app_config(test::read_file(dir.path() / "config.json"));
    ASSERT_TRUE(saved);
    // The file and the settings in memory must agree, including the older word.
    EXPECT_EQ(saved->dictionary.words, words);

    // Both records, line for line.
    auto sample = state->data_dir->read_all_judge_samples().value().at(0);
    data_collector::JudgeSample expected_sample;
    // The id and the timestamp are generated and have to be copied from the record. The remaining
    // fields are written out, so the comparison covers each value and the order of the keys.
    expected_sample.id = sample.id;
    expected_sample.timestamp = sample.timestamp;
    expected_sample.session_id = "s-42";
    expected_sample.raw_text = "我在用 reakt 写前端";
    expected_sample.polished_text = kInserted;
    expected_sample.injected_text = kInserted;
    expected_sample.hotwords = {"Vue"};
    expected_sample.edit_snapshots = {kEdited};
    // "vue" is missing from the judge's output as well as from the accepted words.
    expected_sample.judge_output = {"React"};
    expected_sample.accepted_words = {"React"};
    EXPECT_EQ(data_file("judge_samples.jsonl"), data_collector::to_json_text(expected_sample) + "\n");
    auto pair = state->data_dir->read_all_corrections().value().at(0);
    data_collector::CorrectionPair expected_pair;
    expected_pair.id = pair.id;
    // Taken from the sample, not from the pair itself, so both records must carry the same
    // timestamp.
    expected_pair.timestamp = sample.timestamp;
    expected_pair.session_id = "s-42";
    expected_pair.raw_text = "我在用 reakt 写前端";
    expected_pair.polished_text = kInserted;
    expected_pair.injected_text = kInserted;
    // The edit the user ended with, which is the last and here the only snapshot.
    expected_pair.final_edited_text = kEdited;
    expected_pair.hotwords = {"Vue"};
    expected_pair.learned_words = {"React"};
    EXPECT_EQ(data_file("corrections.jsonl"), data_collector::to_json_text(expected_pair) + "\n");
    EXPECT_NE(pair.id, sample.id);

    const auto events = harness.backend().events();
    ASSERT_EQ(events.size(), 2u);
    // The general settings event comes before the one that names the new words.
    EXPECT_EQ(events[0].event, "config:updated");
    EXPECT_EQ(events[1].event, "dictionary:auto-added");
    EXPECT_EQ(events[1].payload_text, R"({"words":[{"id":")" + words[0].id +
                                          R"(","text":"React","source":"auto","description":"前端框架名","frequency":0}]})");
}

TEST_F(MonitorRunTest, ASpawnedMonitorLogsAFailedSettingsUpdate) {
    // A directory that is not empty stands where the settings file belongs, so saving the settings
    // fails.
    std::filesystem::create_directories(dir.path() / "config.json" / "x");
    server.enqueue(FakeChatServer::text(R"({"words":[{"word":"React"}]})"));
    // This test does not go through watch, so it places the initial text and the timeline itself,
    // both before the monitor is started.
    field(0ms, kInserted).action();
    timeline = {field(1000ms, kEdited)};
    data_collector::testing::LogCapture log;
    spawn(harness.app(), kInserted, state->monitor_generation->fetch_add(1) + 1, pacing);
    // spawn leaves no result to check; the log and the files may be read only after the runtime
    // has gone idle.
    runtime::wait_idle();
    const auto lines = log.messages(kTarget);
    ASSERT_FALSE(lines.empty());
    // Only the start is compared, because the rest of an IO error's text depends on the system.
    EXPECT_TRUE(lines.back().starts_with("WARN injection monitor failed: IO error: ")) << lines.back();
    // The records were written before the dictionary change was tried; nothing was announced.
    EXPECT_EQ(state->data_dir->read_all_corrections().value().size(), 1u);
    EXPECT_TRUE(harness.backend().events().empty());
}

}  // namespace
}  // namespace murmo::injection::monitor
