/*
 * Checks how a shell command's two output streams and exit code become one result text. The table
 * test feeds literal streams and codes to the formatter; the later tests start real commands
 * through the tool and expect text built by the same rules. Commands that cannot start, and calls
 * without a usable command string, come back as errors rather than values.
 */
#include <gtest/gtest.h>

#include <string>

#include "support/test_env.hpp"
#include "tools/builtin/shell.hpp"

namespace murmo::tools::builtin::shell {
namespace {

// Added after the kept bytes, so a cut result is longer than the 8000-byte limit by this text.
const std::string kMarker = "\n... (output truncated)";

std::string repeat(const std::string& piece, std::size_t times) {
    std::string out;
    for (std::size_t i = 0; i < times; ++i) out += piece;
    return out;
}

// The exit code is shown only when both streams are empty, and an absent code reads as -1. For the
// three-byte case, 2666 characters fill 7998 bytes and the next would end at 8001, so the cut
// moves back to 7998.
TEST(CommandResultText, CombinesStreamsAndCutsAtCharacterBoundary) {
    struct Case {
        std::string out, err;
        std::optional<int> code;
        std::string expected;
    } cases[] = {
        {"", "", 0, "Command exited with code 0"},
        {"", "", 3, "Command exited with code 3"},
        {"", "", std::nullopt, "Command exited with code -1"},
        {"", "boom", 1, "[stderr] boom"},
        {"out", "err", 2, "out\n[stderr] err"},
        {"out\n", "", 5, "out\n"},
        {repeat("a", 8000), "", 0, repeat("a", 8000)},
        {repeat("a", 8001), "", 0, repeat("a", 8000) + kMarker},
        // 3000 three-byte characters: the 8000-byte mark falls inside the 2667th.
        {repeat("中", 3000), "", 0, repeat("中", 2666) + kMarker},
        {"a\xff", "", 0, "a\xEF\xBF\xBD"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(command_result_text(c.out, c.err, c.code), c.expected) << c.out.substr(0, 20) << "|" << c.err;
    }
}

ToolOutcome run(Json arguments) { return RunCommand().execute(std::move(arguments), {}); }

TEST(RunCommand, RunsTheCommandThroughTheShell) {
    // The first stream already ends in a newline and the joining newline follows it, hence the
    // blank line. Exit code 4 is not shown because there is output.
    EXPECT_EQ(run({{"command", "printf 'a\\n'; printf 'b' >&2; exit 4"}}).value(), "a\n\n[stderr] b");
    EXPECT_EQ(run({{"command", "exit 3"}}).value(), "Command exited with code 3");
    // The shell kills itself, so it ends by a signal and has no exit code to report.
    EXPECT_EQ(run({{"command", "kill -9 $$"}}).value(), "Command exited with code -1");
}

TEST(RunCommand, WorkingDirectory) {
    test::TempDir dir;
    EXPECT_EQ(run({{"command", "pwd"}, {"working_dir", dir.path().string()}}).value(), dir.path().string() + "\n");
    EXPECT_EQ(run({{"command", "pwd"}, {"working_dir", "/no/such/dir"}}).error(),
              "failed to execute command: No such file or directory (os error 2)");
    // An empty string is still used as a directory and fails; it does not mean "no directory
    // given".
    EXPECT_EQ(run({{"command", "pwd"}, {"working_dir", ""}}).error(),
              "failed to execute command: No such file or directory (os error 2)");
    // A working_dir of another type is ignored.
    EXPECT_TRUE(run({{"command", "true"}, {"working_dir", 5}}).has_value());
}

TEST(RunCommand, MissingCommand) {
    EXPECT_EQ(run(Json::object()).error(), "missing 'command' parameter");
    EXPECT_EQ(run({{"command", 1}}).error(), "missing 'command' parameter");
    // Arguments that are not an object must give the same error, not an exception from the lookup.
    EXPECT_EQ(run(Json::array()).error(), "missing 'command' parameter");
}

TEST(RunCommand, HugeOutputIsDrainedAndCut) {
    // 200 MB on each stream: only the first bytes are kept, the rest is read and dropped.
    auto result = run({{"command", "head -c 200000000 /dev/zero | tr '\\0' a; head -c 200000000 /dev/zero >&2"}});
    ASSERT_TRUE(result);
    // The first stream alone fills the limit, so nothing of the second appears. The second must
    // still be read, or its writer would block on a full pipe and the command would not end.
    EXPECT_EQ(*result, repeat("a", 8000) + kMarker);
}

}  // namespace
}  // namespace murmo::tools::builtin::shell
