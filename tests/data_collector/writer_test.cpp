/*
 * Runs DataCollector against real files in a temporary folder, checking both the raw bytes it
 * leaves and the records it reads back. The fixture's helpers plant or read a file directly, so a
 * test can start from contents the collector would not write itself and compare the result
 * exactly. Between them the tests cover appending, reading past damaged lines, clearing, and
 * marking the last matching judge sample as undone. The last test runs appends and undos on one
 * collector from several threads.
 */
#include "data_collector/writer.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <set>
#include <thread>

#include "fixtures.hpp"

namespace murmo::data_collector {
namespace {

namespace fs = std::filesystem;
using testing::judge;
using testing::session;

class DataCollectorTest : public ::testing::Test {
protected:
    fs::path data() const { return dir.path() / "app" / "data"; }
    fs::path file(std::string_view name) const { return data() / name; }
    void write(std::string_view name, const std::string& content) {
        // The folder is made here so that a test can plant a file before the collector has
        // recorded anything.
        fs::create_directories(data());
        test::write_file(file(name), content);
    }
    std::string read(std::string_view name) const { return test::read_file(file(name)); }

    // Declared before the collector, whose initializer reads its path; members are built in this
    // order and destroyed in reverse. The collector's path must stay the same as data().
    test::TempDir dir;
    DataCollector collector{dir.path() / "app" / "data"};
};

unsigned mode_of(const fs::path& path) {
    // Zeroed so that a failed stat reads as mode 0, which matches neither expected mode. The mask
    // below drops the file type bits and keeps the nine permission bits.
    struct stat info {};
    ::stat(path.c_str(), &info);
    return info.st_mode & 0777;
}

// Keeps the order of the records, so comparisons check order as well as content.
std::vector<std::string> ids(const std::vector<SessionRecord>& records) {
    std::vector<std::string> out;
    for (const auto& r : records) out.push_back(r.id);
    return out;
}

TEST_F(DataCollectorTest, WithoutAFolderEverythingIsEmptyAndNothingIsCreated) {
    EXPECT_TRUE(collector.read_all_sessions().value().empty());
    EXPECT_TRUE(collector.read_all_judge_samples().value().empty());
    EXPECT_TRUE(collector.read_all_corrections().value().empty());
    EXPECT_TRUE(collector.clear_all());
    EXPECT_TRUE(collector.mark_undo({"A"}));
    // Comes last so that it covers the reads, the clear and the undo above.
    EXPECT_FALSE(fs::exists(data()));
}

// Under umask 022 the usual creation modes 0777 and 0666 would end as 0755 and 0644, so 0700 and
// 0600 show that the collector narrows them itself.
TEST_F(DataCollectorTest, TheFirstRecordCreatesAPrivateFolderAndFile) {
    ::umask(022);
    ASSERT_TRUE(collector.record_session(session("s-1")));
    ASSERT_TRUE(collector.record_judge_sample(judge("j-1", {"A"})));
    ASSERT_TRUE(collector.record_correction(testing::correction("c-1")));
    EXPECT_EQ(mode_of(data()), 0700u);
    for (auto name : {kSessionsFile, kJudgeSamplesFile, kCorrectionsFile})
        EXPECT_EQ(mode_of(file(name)), 0600u) << name;
    EXPECT_EQ(read(kSessionsFile), to_json_text(session("s-1")) + "\n");

    // A folder removed behind the collector's back comes again with the next record.
    fs::remove_all(data());
    ASSERT_TRUE(collector.record_session(session("s-2")));
    EXPECT_EQ(ids(collector.read_all_sessions().value()), std::vector<std::string>{"s-2"});
}

TEST_F(DataCollectorTest, LinesReadWhateverTheirEndings) {
    const auto a = to_json_text(session("a"));
    const auto b = to_json_text(session("b"));
    const auto c = to_json_text(session("c"));
    testing::LogCapture log;
    // In order: a record ending in CRLF, an empty line, a line of blanks, JSON without its
    // timestamp, a good record, bytes that are not UTF-8, and a record with no line feed. Blank
    // lines are passed over silently, so only two warnings follow.
    write(kSessionsFile,
          a + "\r\n\n   \t\r\n" + R"({"id":"s-3"})" + "\n" + b + "\n" + std::string("\xff\xfe") + "\n" + c);
    EXPECT_EQ(ids(collector.read_all_sessions().value()), (std::vector<std::string>{"a", "b", "c"}));
    auto warnings = log.messages("murmo_lib::data_collector::writer");
    ASSERT_EQ(warnings.size(), 2u) << log.text();
    EXPECT_EQ(warnings[0], "WARN skip malformed line in sessions.jsonl: missing field `timestamp` at line 1 column 12");
    EXPECT_EQ(warnings[1], "WARN skip malformed line in sessions.jsonl: stream did not contain valid UTF-8");
}

TEST_F(DataCollectorTest, AnAppendEndsALineLeftUnfinished) {
    const auto a = to_json_text(session("a"));
    // A process that died mid-line left half a record behind, then a whole one without
    // its line feed.
    write(kSessionsFile, a.substr(0, 40) + "\n" + a);
    ASSERT_TRUE(collector.record_session(session("b")));
    // The append first ends the open line; otherwise the whole record and the new one would share
    // a line and neither would parse. The 40-character fragment stays in the file and is only
    // skipped when reading.
    EXPECT_EQ(read(kSessionsFile), a.substr(0, 40) + "\n" + a + "\n" + to_json_text(session("b")) + "\n");
    EXPECT_EQ(ids(collector.read_all_sessions().value()), (std::vector<std::string>{"a", "b"}));
}

TEST_F(DataCollectorTest, AFileThatCannotBeReadFailsWithItsName) {
    // A folder under the file's name makes reading fail whatever the user's rights, where
    // permission bits would not stop root.
    fs::create_directories(file(kCorrectionsFile));
    auto read = collector.read_all_corrections();
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error(), "read corrections.jsonl: Is a directory (os error 21)");
}

TEST_F(DataCollectorTest, ClearingRemovesTheRecordFilesInOrderAndStopsAtTheFirstFailure) {
    for (auto name : {kSessionsFile, kCorrectionsFile, kLatencyFile, std::string_view("upload_offsets.json"),
                      std::string_view("sync_state.json")}) {
        write(name, "x\n");
    }
    // A removal that fails: the name is taken by a folder with something in it.
    fs::create_directories(file(kJudgeSamplesFile) / "inside");
    auto cleared = collector.clear_all();
    ASSERT_FALSE(cleared);
    EXPECT_EQ(cleared.error(), "remove judge_samples.jsonl: Is a directory (os error 21)");
    // The sessions file goes before the blocked judge samples; corrections and latency come after
    // them and so survive.
    EXPECT_FALSE(fs::exists(file(kSessionsFile)));
    EXPECT_TRUE(fs::exists(file(kCorrectionsFile)));
    EXPECT_TRUE(fs::exists(file(kLatencyFile)));

    fs::remove_all(file(kJudgeSamplesFile));
    // Sessions are already gone from the first attempt, and a missing file is no failure, so
    // clearing can be repeated until it succeeds.
    ASSERT_TRUE(collector.clear_all());
    std::set<std::string> left;
    for (const auto& entry : fs::directory_iterator(data())) left.insert(entry.path().filename().string());
    EXPECT_EQ(left, (std::set<std::string>{"upload_offsets.json", "sync_state.json"}));
}

TEST_F(DataCollectorTest, UndoMarksTheLastSampleWithExactlyThoseWords) {
    struct Case {
        std::vector<std::string> accepted;
        bool matches;
    };
    // Compared with the undone words {"A", "b"}: order and repeats do not count, but case does,
    // and an extra word or an empty list is no match.
    const Case cases[] = {
        {{"b", "A"}, true}, {{"A", "A", "b"}, true}, {{"a", "b"}, false}, {{"A", "b", "c"}, false}, {{}, false},
    };
    for (const auto& c : cases) {
        // Leaves the new sample alone in the file, so at(0) below is the one from this case.
        ASSERT_TRUE(collector.clear_all());
        ASSERT_TRUE(collector.record_judge_sample(judge("j", c.accepted)));
        ASSERT_TRUE(collector.mark_undo({"A", "b"}));
        EXPECT_EQ(collector.read_all_judge_samples().value().at(0).user_undone, c.matches)
            << ::testing::PrintToString(c.accepted);
    }
}

TEST_F(DataCollectorTest, UndoRewritesOnlyTheNearestMatchAndKeepsEveryOtherLine) {
    auto first = to_json_text(judge("j-1", {"A"}));
    auto second = to_json_text(judge("j-2", {"A"}));
    auto other = to_json_text(judge("j-3", {"B"}));
    // Both j-1 and j-2 match; j-2 is nearer the end, and j-3 after it has other words. The rewrite
    // turns CRLF into LF and ends the last line, but keeps the blank line and the malformed one.
    write(kJudgeSamplesFile, first + "\r\n\r\n" + R"({"id":"bad"})" + "\r\n" + second + "\r\n" + other);

    ASSERT_TRUE(collector.mark_undo({"A"}));
    auto marked = judge("j-2", {"A"});
    marked.user_undone = true;
    const std::string expected = first + "\n\n" + R"({"id":"bad"})" + "\n" + to_json_text(marked) + "\n" + other + "\n";
    EXPECT_EQ(read(kJudgeSamplesFile), expected);
    EXPECT_EQ(mode_of(file(kJudgeSamplesFile)), 0600u);

    // The same words again find the same sample: the file stays as it is.
    ASSERT_TRUE(collector.mark_undo({"A"}));
    // If samples already marked were passed over, this second undo would have reached j-1.
    EXPECT_EQ(read(kJudgeSamplesFile), expected);
    // No match, no rewrite.
    auto before = fs::last_write_time(file(kJudgeSamplesFile));
    ASSERT_TRUE(collector.mark_undo({"Z"}));
    // Comparing contents would miss a rewrite with identical bytes; the modification time does
    // not.
    EXPECT_EQ(fs::last_write_time(file(kJudgeSamplesFile)), before);
}

// Appends from several threads while undo rewrites the judge samples: no line is torn,
// none is lost, and every undo that returned holds.
TEST_F(DataCollectorTest, ConcurrentAppendsAndUndosLoseNothing) {
    constexpr int kThreads = 4;
    constexpr int kPerThread = 150;
    std::atomic<bool> appending{true};
    std::vector<std::thread> writers;
    for (int t = 0; t < kThreads; ++t) {
        writers.emplace_back([&, t] {
            for (int i = 0; i < kPerThread; ++i) {
                auto id = std::to_string(t) + "-" + std::to_string(i);
                // Each sample has a word of its own, so an undo can match only that sample.
                ASSERT_TRUE(collector.record_judge_sample(judge("j-" + id, {"w-" + id})));
                ASSERT_TRUE(collector.record_session(session("s-" + id, std::string(3000, 'x'))));
            }
        });
    }
    std::set<std::string> undone;
    std::thread undoer([&] {
        // Round 151, for example, aims at "3-1" (151 % 4 and 151 % 150). At least five rounds run
        // even if the writers have already finished.
        for (int round = 0; appending || round < 5; ++round) {
            auto id = std::to_string(round % kThreads) + "-" + std::to_string(round % kPerThread);
            // A sample already on disk when the undo starts must be marked by it.
            bool present = false;
            // Read before the undo: a sample appended between the two calls may get marked too,
            // but is not counted as one that had to be.
            const auto on_disk = collector.read_all_judge_samples().value();
            for (const auto& s : on_disk) present = present || s.id == "j-" + id;
            ASSERT_TRUE(collector.mark_undo({"w-" + id}));
            if (present) undone.insert("j-" + id);
        }
    });
    for (auto& w : writers) w.join();
    // Cleared only after the writers are joined, and before joining the undoer, whose loop would
    // otherwise not end. After that join this thread can read the set without a lock.
    appending = false;
    undoer.join();

    auto samples = collector.read_all_judge_samples().value();
    // 4 × 150 = 600 records. A torn line is skipped on reading and an append overwritten by an
    // undo's rewrite is gone, so either lowers the count.
    EXPECT_EQ(samples.size(), std::size_t{kThreads * kPerThread});
    EXPECT_EQ(collector.read_all_sessions().value().size(), std::size_t{kThreads * kPerThread});
    std::size_t marked = 0;
    for (const auto& s : samples) {
        if (undone.contains(s.id)) {
            EXPECT_TRUE(s.user_undone) << s.id;
            ++marked;
        }
    }
    EXPECT_EQ(marked, undone.size());
    // Without this, a run in which no undo met its sample would pass having checked nothing.
    EXPECT_FALSE(undone.empty());
}

}  // namespace
}  // namespace murmo::data_collector
