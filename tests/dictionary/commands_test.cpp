/*
 * Runs the dictionary commands in a headless app whose settings live in a temporary folder, and
 * checks what each leaves in config.json, in judge_samples.jsonl and in the list of sent events.
 * Tests fill the in-memory words or the sample file first, then call add_auto_words directly or
 * undo_auto_dictionary by name through the harness. Filling the words writes no file, so a
 * config.json holding words afterwards comes from the command under test. Failed reads and writes
 * are provoked by putting a directory where a file belongs.
 */
#include <gtest/gtest.h>

#include <regex>

#include "config/store/store.hpp"
#include "config/types/document_io.hpp"
#include "data_collector/fixtures.hpp"
#include "data_collector/types.hpp"
#include "dictionary/commands.hpp"
#include "lib/command_table.hpp"
#include "state/app_state.hpp"
#include "support/headless_app.hpp"
#include "support/test_env.hpp"

namespace murmo::dictionary::commands {
namespace {

config::DictionaryWord word(std::string id, std::string text, std::string source, std::uint32_t frequency = 0) {
    return {std::move(id), std::move(text), std::move(source), std::nullopt, frequency};
}

data_collector::JudgeSample sample(std::string id, std::vector<std::string> accepted) {
    data_collector::JudgeSample s;
    s.id = std::move(id);
    s.timestamp = "1765900000000";
    s.injected_text = "我在用 reakt";
    s.edit_snapshots = {"我在用 React"};
    // This copy has to come before the next line moves `accepted` away; in the other order
    // judge_output would read a moved-from vector.
    s.judge_output = accepted;
    s.accepted_words = std::move(accepted);
    return s;
}

// Splits at each '\n' and leaves the newline out. A final newline adds no empty last line, because
// start then equals the size: "a\nb\n" and "a\nb" both give {a, b}. Empty lines in the middle are
// kept.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (auto end = text.find('\n'); end != std::string::npos; end = text.find('\n', start)) {
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    if (start < text.size()) lines.push_back(text.substr(start));
    return lines;
}

class DictionaryCommandsTest : public ::testing::Test {
protected:
    DictionaryCommandsTest() {
        lib::register_commands(harness.app());
        // The same state goes to the app and stays in the fixture, so words set through set_words
        // are the ones a command called by name works on.
        state = state::AppState::create(config::AppConfig::defaults(), dir.path());
        harness.app().states().manage(state);
    }

    // Changes memory only. The object that lock() returns lives until the end of the statement, so
    // the assignment happens under the lock.
    void set_words(std::vector<config::DictionaryWord> words) { state->config->lock()->dictionary.words = std::move(words); }
    // Reads the words back from disk, not from the state. A file that does not parse is recorded
    // as a failure before the empty list is returned, so a test that expects no words cannot pass
    // by accident.
    std::vector<config::DictionaryWord> saved_words() const {
        auto saved = config::parse_app_config(test::read_file(dir.path() / "config.json"));
        EXPECT_TRUE(saved) << saved.error().to_string();
        return saved ? saved->dictionary.words : std::vector<config::DictionaryWord>{};
    }
    std::filesystem::path judge_file() const { return dir.path() / "data" / "judge_samples.jsonl"; }
    // Writes one JSON object per line, each ended by a newline. The data folder is created first;
    // that is harmless when it already exists.
    void write_samples(const std::vector<data_collector::JudgeSample>& samples) {
        std::string text;
        for (const auto& s : samples) text += data_collector::to_json_text(s) + "\n";
        std::filesystem::create_directories(judge_file().parent_path());
        test::write_file(judge_file(), text);
    }
    // The events delivered so far, as "name payload".
    std::vector<std::string> events() {
        std::vector<std::string> out;
        for (const auto& e : harness.backend().events()) out.push_back(e.event + " " + e.payload_text);
        return out;
    }

    // Declared first and therefore destroyed last: the folder outlives the harness and the
    // fixture's hold on the state built on its path.
    test::TempDir dir;
    test::HeadlessApp harness;
    std::shared_ptr<state::AppState> state;
};

TEST_F(DictionaryCommandsTest, LearnedWordsGoInFrontAndAreAnnouncedInTheirWrittenForm) {
    set_words({word("m1", "GitHub", "manual", 3), word("a0", "Vue", "auto")});
    auto added = add_auto_words(harness.app(), *state, {{"React", "前端框架名"}, {"Kubernetes", std::nullopt}});
    ASSERT_TRUE(added) << added.error();
    ASSERT_EQ(added->size(), 2u);
    // The shape of a random (version 4) UUID: the third group starts with 4 and the fourth with 8,
    // 9, a or b.
    static const std::regex uuid("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
    for (const auto& entry : *added) EXPECT_TRUE(std::regex_match(entry.id, uuid)) << entry.id;
    EXPECT_NE((*added)[0].id, (*added)[1].id);

    // The ids are new in each run, so the expected words take theirs from the reply. Learned words
    // start at frequency 0 and come before the old ones, in the order they were passed.
    const config::DictionaryWord react{(*added)[0].id, "React", "auto", "前端框架名", 0};
    const config::DictionaryWord kubernetes{(*added)[1].id, "Kubernetes", "auto", std::nullopt, 0};
    const std::vector<config::DictionaryWord> expected = {react, kubernetes, word("m1", "GitHub", "manual", 3),
                                                          word("a0", "Vue", "auto")};
    EXPECT_EQ(saved_words(), expected);
    EXPECT_EQ(state->config->lock()->dictionary.words, expected);

    // The payload is compared as text, so key order counts too. Kubernetes has no description, and
    // its key is left out rather than written as null. The config event comes first.
    EXPECT_EQ(events(), (std::vector<std::string>{
                            "config:updated null",
                            R"(dictionary:auto-added {"words":[{"id":")" + react.id +
                                R"(","text":"React","source":"auto","description":"前端框架名","frequency":0},{"id":")" +
                                kubernetes.id + R"(","text":"Kubernetes","source":"auto","frequency":0}]})",
                        }));
}

TEST_F(DictionaryCommandsTest, NothingLearnedOrASaveThatFailsSendsNoEvent) {
    auto none = add_auto_words(harness.app(), *state, {});
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->empty());
    // With nothing to learn the command succeeds without saving at all.
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "config.json"));

    // config.json cannot be replaced when a folder stands in its place.
    std::filesystem::create_directories(dir.path() / "config.json" / "x");
    auto failed = add_auto_words(harness.app(), *state, {{"React", std::nullopt}});
    ASSERT_FALSE(failed);
    EXPECT_TRUE(failed.error().starts_with("IO error: ")) << failed.error();
    EXPECT_TRUE(events().empty());
}

TEST_F(DictionaryCommandsTest, UndoRemovesOnlyAutoWordsAndMarksTheirSample) {
    set_words({word("a1", "A", "auto"), word("m1", "GitHub", "manual"), word("a2", "b", "auto"),
               word("a3", "Keep", "auto", 4)});
    // j1 lists its words as b, A while the dictionary holds A before b, so a match must not depend
    // on order. j3 shares no word with the undo.
    const std::vector<data_collector::JudgeSample> samples = {sample("j1", {"b", "A"}), sample("j2", {"a", "b"}),
                                                              sample("j3", {"Z"})};
    write_samples(samples);
    const auto before = lines_of(test::read_file(judge_file()));

    // Of the four ids only a1 and a2 take effect: m1 belongs to a manual word and zz to none.
    // Neither makes the call fail.
    auto reply = harness.call_text("undo_auto_dictionary", {{"ids", {"a1", "m1", "a2", "zz"}}});
    EXPECT_EQ(reply.value_or(reply.error()), "null");
    EXPECT_EQ(events(), std::vector<std::string>{"config:updated null"});
    const std::vector<config::DictionaryWord> kept = {word("m1", "GitHub", "manual"), word("a3", "Keep", "auto", 4)};
    EXPECT_EQ(saved_words(), kept);

    // The sample that learned exactly {A, b} is marked; "a", "b" differs in letter case.
    auto marked = samples[0];
    marked.user_undone = true;
    const auto after = lines_of(test::read_file(judge_file()));
    // The marked line must differ from the old sample in its flag alone, and the other two lines
    // must stay byte for byte as they were.
    EXPECT_EQ(after, (std::vector<std::string>{data_collector::to_json_text(marked), before[1], before[2]}));
    EXPECT_NE(after[0].find(R"("userUndone":true)"), std::string::npos);
}

TEST_F(DictionaryCommandsTest, UndoOfUnknownIdsStillSavesAndOfNoIdsDoesNothing) {
    set_words({word("m1", "GitHub", "manual")});
    write_samples({sample("j1", {"GitHub"})});
    const auto judge_before = test::read_file(judge_file());

    EXPECT_EQ(harness.call_text("undo_auto_dictionary", {{"ids", Json::array()}}).value(), "null");
    EXPECT_TRUE(events().empty());
    // An empty id list ends before the save, unlike the unknown ids below, which still write the
    // file and send the event.
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "config.json"));

    // A manual word is never removed, so nothing is marked either.
    EXPECT_EQ(harness.call_text("undo_auto_dictionary", {{"ids", {"m1", "zz"}}}).value(), "null");
    EXPECT_EQ(events(), std::vector<std::string>{"config:updated null"});
    EXPECT_EQ(saved_words(), std::vector<config::DictionaryWord>{word("m1", "GitHub", "manual")});
    EXPECT_EQ(test::read_file(judge_file()), judge_before);

    // A bare string in place of the list is refused, not taken as a single id.
    auto bad = harness.call("undo_auto_dictionary", {{"ids", "a1"}});
    EXPECT_FALSE(bad);
}

TEST_F(DictionaryCommandsTest, UndoFailuresAreToldApart) {
    set_words({word("a1", "A", "auto")});
    write_samples({sample("j1", {"A"})});
    const auto judge_before = test::read_file(judge_file());

    // The settings cannot be saved: the command fails, sends nothing, marks nothing.
    std::filesystem::create_directories(dir.path() / "config.json" / "x");
    auto failed = harness.call("undo_auto_dictionary", {{"ids", {"a1"}}});
    ASSERT_FALSE(failed);
    EXPECT_TRUE(failed.error().starts_with("IO error: ")) << failed.error();
    EXPECT_TRUE(events().empty());
    EXPECT_EQ(test::read_file(judge_file()), judge_before);
    // Clears the way so the second half can save. The word is set again there, which makes that
    // half independent of what the failed call left in memory.
    std::filesystem::remove_all(dir.path() / "config.json");

    // The sample cannot be marked: only a warning, the word stays removed.
    set_words({word("a1", "A", "auto")});
    // With a directory at the sample file's path, reading the samples fails while config.json can
    // still be written.
    std::filesystem::remove(judge_file());
    std::filesystem::create_directories(judge_file());
    // Has to exist before the call, since the warning is logged during it.
    data_collector::testing::LogCapture log;
    EXPECT_EQ(harness.call_text("undo_auto_dictionary", {{"ids", {"a1"}}}).value(), "null");
    EXPECT_TRUE(saved_words().empty());
    const auto lines = log.messages("murmo_lib::dictionary::commands");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(lines[0].starts_with("WARN data_collector mark_undo failed: read judge_samples for undo: ")) << lines[0];
}

}  // namespace
}  // namespace murmo::dictionary::commands
