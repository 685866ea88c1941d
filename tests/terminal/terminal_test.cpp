/*
 * Drives the terminal commands through a headless application with real shells in real
 * pseudo-terminals. A test types by calling terminal_write, the shell's output comes back as
 * terminal:data events, and the helpers join those events into one text and poll it for a pattern.
 * The commands share one session slot, so much of what is checked is who ends and reaps a shell
 * when it is killed, replaced, fails to start or exits by itself. Children are counted with
 * waitpid on the whole test process, so a shell left by one test would disturb the others.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <future>
#include <regex>
#include <thread>

#include "support/headless_app.hpp"
#include "support/test_env.hpp"
#include "terminal/commands.hpp"

namespace murmo::terminal {
namespace {

using namespace std::chrono_literals;

Json bytes_of(std::string_view text) {
    Json list = Json::array();
    // The loop variable is unsigned so that a byte above 127 becomes a number from 128 to 255 and
    // not a negative one.
    for (unsigned char c : text) list.push_back(c);
    return list;
}

// Signal 0 only asks whether the process exists. A zombie still exists, so a true result means
// that the process has ended and has also been reaped.
bool process_gone(pid_t pid) { return ::kill(pid, 0) != 0 && errno == ESRCH; }

// Gone, or a zombie left to a parent that may never collect it (the orphaned jobs of a
// shell belong to whatever adopts them).
bool process_ended(pid_t pid) {
    if (process_gone(pid)) return true;
    std::ifstream stat_file("/proc/" + std::to_string(pid) + "/stat");
    std::string stat((std::istreambuf_iterator<char>(stat_file)), std::istreambuf_iterator<char>());
    // The name stands in parentheses and may itself hold one, so the last one is sought; the state
    // letter comes two places after it. In "12 (sleep) Z 1" the parenthesis is at 9 and the Z at
    // 11. If the process vanishes before the file is read, the text is empty and the answer false,
    // which the caller's next poll corrects.
    const auto name_end = stat.rfind(')');
    return name_end != std::string::npos && stat.size() > name_end + 2 && stat[name_end + 2] == 'Z';
}

class TerminalTest : public ::testing::Test {
protected:
    TerminalTest() {
        auto& router = harness.app().router();
        auto mode = framework::CommandMode::Async;
        // The handlers capture the fixture and read its members when a command is called, so a
        // test can still set managed_bin_dir before it spawns.
        router.add("terminal_spawn", mode, [this](auto& c) { return terminal_spawn(c, slot, managed_bin_dir); });
        router.add("terminal_write", mode, [this](auto& c) { return terminal_write(c, slot); });
        router.add("terminal_resize", mode, [this](auto& c) { return terminal_resize(c, slot); });
        router.add("terminal_kill", mode, [this](auto& c) { return terminal_kill(c, slot); });
    }

    // An ASSERT in a helper returns from the helper only; the test itself goes on with the failure
    // recorded.
    void spawn() { ASSERT_EQ(harness.call("terminal_spawn"), framework::Reply(Json(nullptr))); }
    void type(std::string_view text) {
        ASSERT_EQ(harness.call("terminal_write", {{"data", bytes_of(text)}}), framework::Reply(Json(nullptr)));
    }

    // Everything the shells printed so far, in order.
    std::string output() const {
        std::string text;
        for (const auto& event : harness_events()) {
            if (event.event != "terminal:data") continue;
            // The pieces may be cut anywhere, even inside a word or a number, so they are joined
            // before anything is searched for.
            for (const auto& byte : event.payload) text += static_cast<char>(byte.get<std::uint8_t>());
        }
        return text;
    }
    std::vector<framework::headless::DeliveredEvent> harness_events() const {
        return const_cast<test::HeadlessApp&>(harness).backend().events();
    }

    // Waits for the pattern in the output and returns its first group (or the whole match).
    std::string await_output(const std::string& pattern) {
        std::regex expression(pattern);
        auto deadline = std::chrono::steady_clock::now() + 15s;
        // Each round searches the whole output from the beginning, so a pattern that matched
        // earlier output would match again at once. Tests therefore use a new tag or number for
        // each thing they wait for.
        while (std::chrono::steady_clock::now() < deadline) {
            std::smatch match;
            std::string text = output();
            if (std::regex_search(text, match, expression)) return match.size() > 1 ? match[1].str() : match[0].str();
            std::this_thread::sleep_for(20ms);
        }
        // Records a failure without stopping the test, and the empty result then reaches the
        // caller.
        ADD_FAILURE() << "no output matching " << pattern << " in: " << output();
        return {};
    }

    pid_t shell_pid(const std::string& tag) {
        // The terminal echoes the typed line too, but there the tag is followed by $$; only the
        // shell's answer has digits after the colon.
        type("echo " + tag + ":$$\r");
        // The leading zero turns an empty result into 0 instead of letting stol throw, and does
        // not change a real number: "0123" gives 123.
        return static_cast<pid_t>(std::stol("0" + await_output(tag + ":([0-9]+)")));
    }

    bool slot_empty() { return !slot->session.lock()->has_value(); }

    // Members are built in this order and destroyed in reverse: the folder exists before HOME
    // points to it, and both variables are set before the application starts and until it has
    // ended.
    test::TempDir home;
    test::ScopedEnv home_env{"HOME", home.path().string()};
    test::ScopedEnv shell_env{"SHELL", "/bin/sh"};
    std::optional<std::filesystem::path> managed_bin_dir;
    test::HeadlessApp harness;
    // Declared after the application: sessions end before the application they emit to.
    TermHandle slot = new_term_handle();
};

TEST_F(TerminalTest, ShellOutputArrivesAsByteArrays) {
    spawn();
    // The sum is worked out by the shell, so 42 can only come from its output and not from the
    // echo of the typed line. The same trick marks the end of the flood below.
    type("echo $((6*7))\r");
    // The terminal turns the shell's line feed into a carriage return and a line feed, hence the
    // ending.
    await_output("42\r\n");
    for (const auto& event : harness_events()) {
        if (event.event != "terminal:data") continue;
        EXPECT_EQ(event.label, std::optional<std::string>("feishu")) << "sent to the Feishu window only";
        ASSERT_TRUE(event.payload.is_array());
        EXPECT_LE(event.payload.size(), 32u * 1024);
        for (const auto& byte : event.payload) ASSERT_TRUE(byte.is_number_unsigned() && byte.get<unsigned>() <= 255);
    }
}

// A long stream is gathered into larger pieces on its way out: every byte still arrives, in
// order, and no piece outgrows the bound.
TEST_F(TerminalTest, AFloodOfOutputArrivesWholeAndInOrder) {
    spawn();
    type("seq 1 40000; echo end-$((6*7))\r");
    await_output("end-42\r\n");
    std::string expected;
    for (int i = 1; i <= 40000; ++i) expected += std::to_string(i) + "\r\n";
    std::string text = output();
    // The shell's prompt may come before or after the echo of the command line.
    auto start = text.find("1\r\n2\r\n3\r\n");
    // The echoed command holds "1 40000" and no such run of lines, so this finds the start of what
    // seq printed.
    ASSERT_NE(start, std::string::npos) << text.substr(0, 200);
    // One comparison covers lost, repeated and reordered bytes over all 40000 lines.
    EXPECT_EQ(text.substr(start, expected.size()), expected);
    for (const auto& event : harness_events()) {
        if (event.event == "terminal:data") {
            EXPECT_LE(event.payload.size(), 32u * 1024);
        }
    }
}

TEST_F(TerminalTest, StartsAtEightyByTwentyFourAndFollowsAResize) {
    spawn();
    type("stty size\r");
    // stty prints rows before columns, so 80 columns by 24 rows reads "24 80", and the resize to
    // 120 columns by 40 rows reads "40 120".
    await_output("24 80\r\n");
    ASSERT_EQ(harness.call("terminal_resize", {{"cols", 120}, {"rows", 40}}), framework::Reply(Json(nullptr)));
    type("stty size\r");
    await_output("40 120\r\n");
}

TEST_F(TerminalTest, KillEndsAndReapsTheShell) {
    spawn();
    pid_t pid = shell_pid("first");
    ASSERT_GT(pid, 0);
    ASSERT_EQ(harness.call("terminal_kill"), framework::Reply(Json(nullptr)));
    // Checked without waiting: the shell must be reaped by the time terminal_kill answers.
    EXPECT_TRUE(process_gone(pid)) << "neither running nor left as a zombie";
    EXPECT_TRUE(slot_empty());
    // With WNOHANG, waitpid gives 0 while some child still runs and a pid for one it collects; -1
    // means there are no children at all.
    EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1) << "no child of the test is left";
}

TEST_F(TerminalTest, KillEndsTheShellsJobsAsClosingTheWindowDoes) {
    spawn();
    // A running and a stopped job of the shell's job control, each in a process group of its
    // own, and, without job control, a job in the shell's own group that ignores hang-ups.
    type("sleep 300 & echo running:$!\r");
    // $! is the pid of the job just started. As in shell_pid, the echoed line has no digits after
    // the colon.
    const auto running = static_cast<pid_t>(std::stol("0" + await_output("running:([0-9]+)")));
    type("sleep 300 & kill -STOP $!; echo stopped:$!\r");
    const auto stopped = static_cast<pid_t>(std::stol("0" + await_output("stopped:([0-9]+)")));
    // set +m turns job control off, so this job stays in the shell's process group. A signal
    // ignored by trap '' stays ignored across exec, so the sleep itself does not react to a
    // hang-up.
    type("set +m; (trap '' HUP; exec sleep 300) & echo ignoring:$!\r");
    const auto ignoring = static_cast<pid_t>(std::stol("0" + await_output("ignoring:([0-9]+)")));
    ASSERT_GT(running, 0);
    ASSERT_GT(stopped, 0);
    ASSERT_GT(ignoring, 0);

    ASSERT_EQ(harness.call("terminal_kill"), framework::Reply(Json(nullptr)));
    for (pid_t job : {running, stopped, ignoring}) {
        // The jobs are children of the shell, not of the test, so they cannot be waited for; each
        // gets up to ten seconds to end.
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        while (!process_ended(job) && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(20ms);
        EXPECT_TRUE(process_ended(job)) << "job " << job << " outlived the terminal";
        // Keeps a failed run from leaving a sleep behind for five minutes.
        if (!process_ended(job)) ::kill(job, SIGKILL);
    }
}

// Writing, resizing and killing with no shell are quiet no-ops, not errors, and none of them
// creates a session.
TEST_F(TerminalTest, CommandsWithoutASessionAnswerNull) {
    for (const auto& [command, args] : std::vector<std::pair<std::string, Json>>{
             {"terminal_write", {{"data", bytes_of("ls\r")}}},
             {"terminal_resize", {{"cols", 100}, {"rows", 30}}},
             {"terminal_kill", Json::object()}}) {
        EXPECT_EQ(harness.call(command, args), framework::Reply(Json(nullptr))) << command;
    }
    EXPECT_TRUE(slot_empty());
}

TEST_F(TerminalTest, MistypedArgumentsGetTheFrameworkText) {
    // 70000 is above 65535, the largest u16. The arguments are refused before the session matters,
    // so no shell is started here.
    EXPECT_EQ(harness.call("terminal_resize", {{"cols", 70000}, {"rows", 40}}).error(),
              "invalid args `cols` for command `terminal_resize`: invalid value: integer `70000`, expected u16");
    EXPECT_EQ(harness.call("terminal_write").error(),
              "invalid args `data` for command `terminal_write`: command terminal_write missing required key data");
}

TEST_F(TerminalTest, ASecondSpawnEndsTheFirstShell) {
    spawn();
    pid_t first = shell_pid("first");
    spawn();
    // Holds as soon as the second spawn has answered, so replacing a session includes reaping its
    // shell.
    EXPECT_TRUE(process_gone(first));
    pid_t second = shell_pid("second");
    EXPECT_NE(first, second);
    ASSERT_EQ(harness.call("terminal_kill"), framework::Reply(Json(nullptr)));
    EXPECT_TRUE(process_gone(second));
}

TEST_F(TerminalTest, OverlappingSpawnsLeaveOneShellAndNoOrphans) {
    std::vector<std::future<test::CallResult>> replies;
    for (int i = 0; i < 4; ++i) {
        // launch::async gives each call a thread of its own; the default policy could put them off
        // until get and run them one after the other.
        replies.push_back(std::async(std::launch::async, [this] { return harness.call("terminal_spawn"); }));
    }
    for (auto& reply : replies) EXPECT_EQ(reply.get(), test::CallResult(Json(nullptr)));
    EXPECT_FALSE(slot_empty());
    // Besides the slot being filled, the remaining shell must still answer.
    shell_pid("survivor");
    ASSERT_EQ(harness.call("terminal_kill"), framework::Reply(Json(nullptr)));
    // With the one session killed, any child left would be a shell that an overlapping spawn had
    // replaced without reaping it.
    EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1) << "no shell is left running or unreaped";
}

TEST_F(TerminalTest, AMissingShellFailsAndLeavesTheSlotEmpty) {
    spawn();
    pid_t earlier = shell_pid("earlier");
    // Set only after the first spawn, which needs the fixture's /bin/sh.
    test::ScopedEnv missing("SHELL", "/nonexistent");
    EXPECT_EQ(harness.call("terminal_spawn").error(),
              "Unable to spawn /nonexistent because it doesn't exist on the filesystem and was not found in PATH");
    EXPECT_TRUE(process_gone(earlier)) << "the earlier session ends before the new one is tried";
    EXPECT_TRUE(slot_empty());
}

TEST_F(TerminalTest, AShellThatCannotBeExecutedFailsWithoutLeavingAChild) {
    auto not_executable = home.path() / "not-a-shell";
    // The file exists but mode 0644 has no execute bit, so the error differs from that of a
    // missing shell.
    test::write_file(not_executable, "#!/bin/sh\n");
    ::chmod(not_executable.c_str(), 0644);
    test::ScopedEnv shell("SHELL", not_executable.string());
    EXPECT_EQ(harness.call("terminal_spawn").error(),
              "Unable to spawn " + not_executable.string() + ": Permission denied (os error 13)");
    EXPECT_TRUE(slot_empty());
    // A child created for the failed attempt would have to be collected before the command
    // answers.
    EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);
}

TEST_F(TerminalTest, AShellNameIsLookedUpAlongTheShellsPath) {
    {
        // The block ends these two overrides, so the next part starts again from the fixture's
        // values.
        test::ScopedEnv path("PATH", "/usr/bin:/bin");
        test::ScopedEnv shell("SHELL", "sh");
        spawn();
        shell_pid("found");
    }
    // Without an inherited PATH only the added folders are searched, and sh is in none.
    test::ScopedEnv no_path("PATH", std::nullopt);
    test::ScopedEnv shell("SHELL", "sh");
    EXPECT_EQ(harness.call("terminal_spawn").error(),
              "Unable to spawn sh because it doesn't exist on the filesystem and was not found in PATH");
}

TEST_F(TerminalTest, AShellThatExitsIsReapedAndStaysInTheSlot) {
    spawn();
    pid_t pid = shell_pid("exiting");
    // No command ends the session here, so the shell has to be reaped by whatever watches it in
    // the background. That happens some time after the exit, hence the polling.
    type("exit\r");
    auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!process_gone(pid) && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(20ms);
    EXPECT_TRUE(process_gone(pid));
    // A filled slot therefore does not mean that a shell is running. The kill below shows that
    // ending such a session still answers null.
    EXPECT_FALSE(slot_empty()) << "the session stays until the next spawn or kill";
    EXPECT_EQ(harness.call("terminal_kill"), framework::Reply(Json(nullptr)));
}

TEST_F(TerminalTest, WithoutShellTheDefaultIsBashInTheHomeFolder) {
    test::ScopedEnv unset("SHELL", std::nullopt);
    spawn();
    // $0 shows the program that was run and $PWD the folder it started in. The bar is escaped
    // below because it means "or" in a regular expression.
    type("echo \"<$0|$PWD>\"\r");
    await_output("</bin/bash\\|" + home.path().string() + ">\r\n");
}

TEST_F(TerminalTest, TheShellGetsTheAugmentedPath) {
    // Set before the spawn, which is when the handler reads it.
    managed_bin_dir = "/data/murmo/bin";
    test::ScopedEnv path("PATH", "/usr/bin:/bin");
    spawn();
    type("echo \"[$PATH]\"\r");
    std::string home_text = home.path().string();
    // The group excludes the dollar sign so that the echoed "[$PATH]" cannot match, only the
    // expanded value. HOME is the fixture's temporary folder, so the three folders under it are
    // built from its path.
    EXPECT_EQ(await_output("\\[([^\\]$]*)\\]\r\n"),
              "/data/murmo/bin:" + home_text + "/.npm-global/bin:" + home_text + "/.npm/bin:" + home_text +
                  "/.local/bin:/usr/local/bin:/opt/homebrew/bin:/usr/bin:/bin");
}

}  // namespace
}  // namespace murmo::terminal
