/*
 * Checks how the terminal's shell command is derived from the environment: the PATH with tool
 * folders put in front, the shell program and the working folder. Each case sets HOME, PATH or
 * SHELL through scoped overrides, calls the function and compares the result, so the real
 * environment of the test run does not matter and is restored afterwards.
 */
#include <gtest/gtest.h>

#include "support/test_env.hpp"
#include "terminal/shell_command.hpp"

namespace murmo::terminal {
namespace {

// For home and path, nullopt means the variable is unset, which is a different case from an empty
// string. The name is only printed when a case fails.
struct PathCase {
    const char* name;
    std::optional<std::string> home;
    std::optional<std::string> path;
    std::optional<std::filesystem::path> managed_bin;
    std::string expected;
};

TEST(AugmentPathTest, PutsToolFoldersInFrontOfTheInheritedPath) {
    // The bytes 0xff and 0xfe never occur in valid UTF-8, so this is a legal environment value or
    // path that cannot be read as text.
    const std::string invalid_utf8 = "/usr/\xff\xfe";
    // The order expected throughout is the managed folder, the three folders under HOME, the two
    // fixed folders, then the inherited PATH. A part that is missing drops out, but the separator
    // before the inherited PATH stays.
    const std::vector<PathCase> cases = {
        {"the documented example", "/Users/me", "/usr/bin:/bin", std::nullopt,
         "/Users/me/.npm-global/bin:/Users/me/.npm/bin:/Users/me/.local/bin:/usr/local/bin:/opt/homebrew/bin:"
         "/usr/bin:/bin"},
        {"managed folder first", "/h", "/bin", std::filesystem::path("/data/app/bin"),
         "/data/app/bin:/h/.npm-global/bin:/h/.npm/bin:/h/.local/bin:/usr/local/bin:/opt/homebrew/bin:/bin"},
        {"PATH unset ends with the separator", "/h", std::nullopt, std::nullopt,
         "/h/.npm-global/bin:/h/.npm/bin:/h/.local/bin:/usr/local/bin:/opt/homebrew/bin:"},
        {"PATH that is not text counts as empty", "/h", invalid_utf8, std::nullopt,
         "/h/.npm-global/bin:/h/.npm/bin:/h/.local/bin:/usr/local/bin:/opt/homebrew/bin:"},
        {"HOME unset", std::nullopt, "/bin", std::filesystem::path("/d/bin"),
         "/d/bin:/usr/local/bin:/opt/homebrew/bin:/bin"},
        {"HOME empty", "", "/bin", std::nullopt, "/usr/local/bin:/opt/homebrew/bin:/bin"},
        {"HOME with a trailing slash is concatenated as it is", "/h/", "/bin", std::nullopt,
         "/h//.npm-global/bin:/h//.npm/bin:/h//.local/bin:/usr/local/bin:/opt/homebrew/bin:/bin"},
        {"folders already on PATH are listed twice", std::nullopt, "/usr/local/bin:/bin", std::nullopt,
         "/usr/local/bin:/opt/homebrew/bin:/usr/local/bin:/bin"},
        {"a managed folder that is not text is left out", std::nullopt, "/bin", std::filesystem::path(invalid_utf8),
         "/usr/local/bin:/opt/homebrew/bin:/bin"},
    };
    for (const auto& c : cases) {
        test::ScopedEnv home("HOME", c.home);
        test::ScopedEnv path("PATH", c.path);
        // PATH=/ignored shows that the result is built from the process's PATH and not from the
        // command's own entry. It sits between two others so that the size check below, three
        // entries before and after, catches a PATH added as a fourth.
        ShellCommand command{"/bin/sh", {"A=1", "PATH=/ignored", "B=2"}, "/"};
        augment_path_for_cmd(command, c.managed_bin);
        EXPECT_EQ(command.get_env("PATH"), c.expected) << c.name;
        EXPECT_EQ(command.environment.size(), 3u) << c.name << ": PATH is replaced in place";
    }
}

TEST(AugmentPathTest, ShellComesFromTheEnvironment) {
    {
        test::ScopedEnv shell("SHELL", "/usr/bin/zsh");
        EXPECT_EQ(shell_command_from_environment().program, "/usr/bin/zsh");
    }
    {
        test::ScopedEnv shell("SHELL", "");
        EXPECT_EQ(shell_command_from_environment().program, "") << "an empty SHELL is used as it is";
    }
    // Unset and not valid UTF-8 both fall back to /bin/bash, unlike the empty value above.
    for (std::optional<std::string> value : {std::optional<std::string>{}, std::optional<std::string>{"/bin/\xff"}}) {
        test::ScopedEnv shell("SHELL", value);
        EXPECT_EQ(shell_command_from_environment().program, "/bin/bash");
    }
}

TEST(AugmentPathTest, WorkingFolderIsHomeOrTheAccountsHome) {
    {
        test::ScopedEnv home("HOME", "/somewhere");
        EXPECT_EQ(shell_command_from_environment().working_dir, "/somewhere");
    }
    // Without HOME the folder depends on the account running the test, so only its form can be
    // checked: not empty, and absolute.
    test::ScopedEnv home("HOME", std::nullopt);
    auto folder = shell_command_from_environment().working_dir;
    EXPECT_FALSE(folder.empty());
    EXPECT_TRUE(folder.is_absolute());
}

}  // namespace
}  // namespace murmo::terminal
