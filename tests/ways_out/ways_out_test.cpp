// Every way the program ends gives its exit status, never a signal: a pool task, timer or
// library thread still running at the end must not meet state that the end tears down.
// Each way is taken by a real process. A crash at the end shows in some runs only, so each
// way is taken several times (the quick ones ten); the quits come at random moments: the
// signal in the first 1.5 s after the exec, the dictation's in its first 3 s, the chat's in
// the first second of the streamed reply.

#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <functional>
#include <ostream>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "support/murmo_child.hpp"
#include "support/test_env.hpp"
#include "ways_out/ways_out.hpp"

extern char** environ;

namespace murmo::test::ways_out {
namespace {

using namespace std::chrono_literals;

namespace fs = std::filesystem;

// The end-to-end test's desktop and scenario (data folder with the local models, the key in
// the keyring, the fake chat service), made once for the ways that need the program running.
struct Stage {
    e2e::Desktop desktop;
    e2e::Scenario scenario{fs::path(MURMO_E2E_OUTPUT_DIR) / "ways-out"};
};

std::unique_ptr<Stage>& stage_slot() {
    static std::unique_ptr<Stage> stage;
    return stage;
}

Stage& stage() {
    auto& slot = stage_slot();
    if (!slot) slot = std::make_unique<Stage>();
    return *slot;
}

std::chrono::milliseconds moment_below(std::mt19937& random, int limit_ms) {
    return std::chrono::milliseconds(std::uniform_int_distribution<int>(0, limit_ms - 1)(random));
}

struct WayOut {
    const char* name;
    int runs;
    int exit_status;
    std::vector<std::string> says;  // pieces of what the process writes on this way
    bool on_stage;                   // taken by the program running on the stage
    std::function<Run(const fs::path& scratch, std::mt19937& random)> take;
};

// A failure names the way, not the bytes of its row.
void PrintTo(const WayOut& way, std::ostream* out) { *out << way.name; }

const std::vector<std::string> kReadOnlyFailure = {"Failed to setup app: failed to create app data dir",
                                                   "Read-only file system (os error 30)"};

const WayOut kWaysOut[] = {
    {"WithoutADisplay", 10, 1, {"cannot open the display"}, false,
     [](const fs::path& scratch, std::mt19937&) { return without_display(scratch); }},
    {"ProgramOnAReadOnlyDataFolder", 2, 1, kReadOnlyFailure, false,
     [](const fs::path& scratch, std::mt19937&) { return program_on_read_only_data(scratch); }},
    {"HarnessOnAReadOnlyDataFolder", 10, 1, kReadOnlyFailure, false,
     [](const fs::path& scratch, std::mt19937&) { return harness_on_read_only_data(scratch); }},
    {"QuitSignalInTheFirstSecondAndAHalf", 10, 0, {}, false,
     [](const fs::path& scratch, std::mt19937& random) {
         return quit_signal_during_start(scratch, moment_below(random, 1500));
     }},
    {"QuitDuringADictation", 3, 0, {}, true,
     [](const fs::path&, std::mt19937& random) {
         return quit_during_dictation(stage().scenario, stage().desktop, moment_below(random, 3000));
     }},
    {"QuitDuringAStreamedChatReply", 2, 0, {}, true,
     [](const fs::path&, std::mt19937& random) {
         return quit_during_chat_reply(stage().scenario, stage().desktop, moment_below(random, 1000));
     }},
};

class WaysOut : public ::testing::TestWithParam<WayOut> {
protected:
    static void TearDownTestSuite() { stage_slot().reset(); }
};

TEST_P(WaysOut, EndsWithItsExitStatusNeverBySignal) {
    const auto& way = GetParam();
    if (way.on_stage) {
        ASSERT_TRUE(stage().desktop.ok()) << "no X display";
        ASSERT_EQ(stage().scenario.setup_error(), "");
    }
    auto seed = std::random_device{}();
    std::mt19937 random(seed);
    for (int i = 0; i < way.runs; ++i) {
        SCOPED_TRACE("run " + std::to_string(i + 1) + " of " + std::to_string(way.runs) + ", seed " +
                     std::to_string(seed));
        TempDir scratch;
        auto run = way.take(scratch.path(), random);
        if (!run.skipped.empty()) GTEST_SKIP() << run.skipped;
        ASSERT_EQ(run.problem, "");
        ASSERT_TRUE(run.end.has_value()) << "still running at the end of its bound; " << run.note << "\n" << run.output;
        EXPECT_EQ(run.end->signal, std::nullopt) << run.end->describe() << "; " << run.note << "\n" << run.output;
        EXPECT_EQ(run.end->exit_status, way.exit_status) << run.end->describe() << "; " << run.note << "\n" << run.output;
        for (const auto& piece : way.says) EXPECT_NE(run.output.find(piece), std::string::npos) << piece << "\n" << run.output;
    }
}

INSTANTIATE_TEST_SUITE_P(, WaysOut, ::testing::ValuesIn(kWaysOut),
                         [](const ::testing::TestParamInfo<WayOut>& info) { return std::string(info.param.name); });

// A start that stalls reports where every thread of the program and of the processes under
// it stands: a shell with a sleeping child stands in for the program and its web processes.
TEST(StallReport, ShowsTheStacksOfTheProcessAndEveryProcessUnderIt) {
    const char* argv[] = {"/bin/sh", "-c", "sleep 30 & exec sleep 31", nullptr};
    pid_t shell = 0;
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);  // both sleeps go with one kill
    posix_spawnattr_setpgroup(&attributes, 0);
    const int spawned = posix_spawn(&shell, argv[0], nullptr, &attributes, const_cast<char**>(argv), environ);
    posix_spawnattr_destroy(&attributes);
    ASSERT_EQ(spawned, 0);
    std::this_thread::sleep_for(500ms);  // both sleeps under way; the report reads what is there
    auto report = stacks_of_process_tree(shell);
    kill(-shell, SIGKILL);
    waitpid(shell, nullptr, 0);
    EXPECT_NE(report.find("--- stacks of process " + std::to_string(shell) + ": sleep 31"), std::string::npos) << report;
    EXPECT_NE(report.find(": sleep 30"), std::string::npos) << report;
    EXPECT_NE(report.find("#0 "), std::string::npos) << report;
}

}  // namespace
}  // namespace murmo::test::ways_out
