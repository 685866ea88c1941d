#pragma once
// What the terminal starts: the user's shell, its environment and its working folder,
// prepared entirely before any fork so the child only has to exec.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace murmo::terminal {

struct ShellCommand {
    // The program as chosen (SHELL or "/bin/bash"); it is started without arguments.
    std::string program;
    // "NAME=value" entries in the order of the process environment.
    std::vector<std::string> environment;
    std::filesystem::path working_dir;

    std::optional<std::string> get_env(std::string_view name) const;
    void set_env(std::string_view name, std::string_view value);
};

// The shell the terminal runs, with the process's environment and the home folder as
// working folder (HOME, else the account's home, else "/"). PATH is not touched here.
ShellCommand shell_command_from_environment();

// Puts the folders where user-installed command-line tools live in front of PATH: the
// managed tool folder (when given), HOME's npm and local folders, /usr/local/bin and
// /opt/homebrew/bin. Nothing is checked or de-duplicated: a folder already on PATH comes
// twice, first in front.
void augment_path_for_cmd(ShellCommand& command, const std::optional<std::filesystem::path>& managed_bin_dir);

// Finds the file to execute for the command's program: a name with a slash as it is
// (relative to the working folder), any other name along the command's PATH.
// The error is the text the spawn rejects with.
std::optional<std::filesystem::path> resolve_program(const ShellCommand& command);
std::string program_not_found_text(std::string_view program);

}  // namespace murmo::terminal
