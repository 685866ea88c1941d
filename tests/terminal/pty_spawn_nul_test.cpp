/*
 * Checks that a program, environment entry or working folder with a NUL in it is refused with its
 * own error before a process starts. The shell to run is a script that leaves a marker file, so a
 * spawn that went ahead with a shortened text would show.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "support/test_env.hpp"
#include "terminal/pty_process.hpp"

namespace murmo::terminal {
namespace {

namespace fs = std::filesystem;

// The text with a NUL inside, first and last; the system would read only up to it.
std::vector<std::string> with_nul(const std::string& cut, const std::string& rest) {
    // Built from a count and a character, because a string made from the literal "\0" would be
    // empty.
    const std::string nul(1, '\0');
    return {cut + nul + rest, nul + cut + rest, cut + nul};
}

TEST(PtySpawn, TextsHoldingANulStartNothing) {
    test::TempDir dir;
    const auto marker = dir.path() / "started";
    const auto program = (dir.path() / "shell").string();
    test::write_file(program, "#!/bin/sh\ntouch '" + marker.string() + "'\n");
    ::chmod(program.c_str(), 0755);

    ShellCommand runnable;
    runnable.program = program;
    // The script needs this to find touch.
    runnable.environment = {"PATH=/usr/bin:/bin"};
    runnable.working_dir = dir.path();

    struct Case {
        ShellCommand command;
        std::string error;
    };
    std::vector<Case> cases;
    // Cut at its NUL, the first of these texts is the runnable script itself, so passing it on
    // unchecked would really start something.
    for (const auto& text : with_nul(program, "x")) {
        ShellCommand command = runnable;
        command.program = text;
        cases.push_back({command, "Invalid program: contains a NUL character"});
    }
    for (const auto& text : with_nul("HOME=/home/a", "b")) {
        ShellCommand command = runnable;
        command.environment.push_back(text);
        cases.push_back({command, "Invalid environment value: contains a NUL character"});
    }
    for (const auto& text : with_nul(dir.path().string(), "/elsewhere")) {
        ShellCommand command = runnable;
        command.working_dir = fs::path(text);
        cases.push_back({command, "Invalid working directory: contains a NUL character"});
    }
    for (const auto& c : cases) {
        auto spawned = spawn_in_pty(c.command, PtySize{});
        // Stops the test here, since error() below may be read only from a failed result.
        ASSERT_FALSE(spawned) << c.error;
        EXPECT_EQ(spawned.error(), c.error);
    }
    EXPECT_FALSE(fs::exists(marker));
}

}  // namespace
}  // namespace murmo::terminal
