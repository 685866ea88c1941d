#pragma once
// Makes the managed lark-cli reachable from the user's shells: a link in ~/.local/bin and,
// when that folder is not on PATH, a marked block in the shell's start-up file that puts it
// there. Removal takes both away again. Start-up files are rewritten whole through a
// temporary file and a rename beside the real file, so a failure never leaves one cut short.

#include <filesystem>
#include <optional>
#include <string>

#include "error/app_error.hpp"

namespace murmo::feishu::installer::path_mgmt {

inline constexpr const char* kStartMarker = "# >>> murmo lark-cli (managed, do not edit) >>>";
inline constexpr const char* kEndMarker = "# <<< murmo lark-cli <<<";

// The variables the installer reads, taken once (tests pass their own).
struct ShellEnvironment {
    std::optional<std::filesystem::path> home;
    std::optional<std::string> shell;
    std::optional<std::string> path;

    static ShellEnvironment current();
};

// bash reads ~/.bashrc in every interactive shell (and Debian's ~/.profile sources it for
// login shells); every other shell gets ~/.zshrc.
std::filesystem::path startup_file(const ShellEnvironment& env);

// "\n<start marker>\nexport PATH=\"$HOME/.local/bin:$PATH\"\n<end marker>\n".
std::string path_block();

// `dir` is the application data directory; the managed copy is dir/bin/lark-cli.
VoidResult add_to_path(const std::filesystem::path& dir, const ShellEnvironment& env = ShellEnvironment::current());
VoidResult remove_from_path(const std::filesystem::path& dir,
                            const ShellEnvironment& env = ShellEnvironment::current());

// Replaces a text file's content through a temporary file beside the real file (a link is
// followed to its target, which keeps being a link's target) with its mode kept.
VoidResult rewrite_text_file(const std::filesystem::path& file, std::string_view text);

}  // namespace murmo::feishu::installer::path_mgmt
