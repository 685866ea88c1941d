/*
 * Collects what is needed to start the user's shell and finds the executable for it. One
 * ShellCommand carries the data: shell_command_from_environment fills it, augment_path_for_cmd
 * rewrites its PATH entry, and resolve_program searches that entry. The PATH step therefore has to
 * come before resolve_program if the added folders are to be searched. The functions read the
 * process environment through getenv and environ, so no other thread may change it while they run.
 */
#include "terminal/shell_command.hpp"

#include "base/text.hpp"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include <fmt/format.h>

#include "base/logging.hpp"

extern char** environ;

namespace murmo::terminal {

namespace {

constexpr std::string_view kLogTarget = "murmo_lib::terminal";

// A process variable that is set and valid text; anything else counts as unset.
std::optional<std::string> text_env(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr || !base::is_valid_utf8(value)) return std::nullopt;
    return std::string(value);
}

// Unlike the values read through text_env, HOME need not be valid text here, since it is used as a
// path and not put into a string. An empty HOME counts as unset and falls through to the account
// entry.
std::filesystem::path home_folder() {
    if (const char* home = std::getenv("HOME"); home != nullptr && home[0] != '\0') return home;
    // getpwuid returns storage that a later call may overwrite; the returned path is a copy, so it
    // stays valid.
    if (const passwd* entry = ::getpwuid(::getuid()); entry != nullptr && entry->pw_dir != nullptr) {
        return entry->pw_dir;
    }
    return "/";
}

// The list as debug output shows it: ["a", "b"].
std::string quoted_list(const std::vector<std::string>& entries) {
    std::string text = "[";
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (i > 0) text += ", ";
        text += '"';
        for (char c : entries[i]) {
            if (c == '"' || c == '\\') text += '\\';
            text += c;
        }
        text += '"';
    }
    return text + "]";
}

// The regular-file test is needed because access with X_OK also succeeds for a folder that may be
// entered. stat follows links, so a link to an executable counts.
bool is_executable_file(const std::filesystem::path& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

}  // namespace


// The first matching entry wins. Testing for '=' right after the name keeps "PATH" from matching
// "PATHEXT=x", and an entry "PATH=" gives an empty string, not nullopt.
std::optional<std::string> ShellCommand::get_env(std::string_view name) const {
    for (const auto& entry : environment) {
        if (entry.size() > name.size() && entry.starts_with(name) && entry[name.size()] == '=') {
            return entry.substr(name.size() + 1);
        }
    }
    return std::nullopt;
}

// Replaces the first matching entry in place, the same one get_env finds, so the order of the list
// is kept; a new name goes to the end.
void ShellCommand::set_env(std::string_view name, std::string_view value) {
    std::string entry = fmt::format("{}={}", name, value);
    for (auto& existing : environment) {
        if (existing.size() > name.size() && existing.starts_with(name) && existing[name.size()] == '=') {
            existing = std::move(entry);
            return;
        }
    }
    environment.push_back(std::move(entry));
}

ShellCommand shell_command_from_environment() {
    ShellCommand command;
    // SHELL is used as it is when it is text, even when empty (which then fails to start).
    command.program = text_env("SHELL").value_or("/bin/bash");
    // environ may be null once the environment has been cleared. Entries are copied without a text
    // check, so later changes to the process environment do not reach the command.
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) command.environment.emplace_back(*entry);
    command.working_dir = home_folder();
    return command;
}

void augment_path_for_cmd(ShellCommand& command, const std::optional<std::filesystem::path>& managed_bin_dir) {
    // The base is the PATH of the process, not the one in the command, so a PATH set on the
    // command earlier is replaced.
    std::string old = text_env("PATH").value_or("");

    std::vector<std::string> extra;
    if (managed_bin_dir && base::is_valid_utf8(managed_bin_dir->native())) extra.push_back(managed_bin_dir->native());
    if (auto home = text_env("HOME"); home && !home->empty()) {
        // Plain concatenation: a HOME ending in "/" gives a doubled slash, which is harmless.
        extra.push_back(*home + "/.npm-global/bin");
        extra.push_back(*home + "/.npm/bin");
        extra.push_back(*home + "/.local/bin");
    }
    extra.emplace_back("/usr/local/bin");
    extra.emplace_back("/opt/homebrew/bin");

    // With no managed folder, HOME "/home/u" and PATH "/usr/bin", the result is
    // "/home/u/.npm-global/bin:/home/u/.npm/bin:/home/u/.local/bin:/usr/local/bin:/opt/homebrew/bin:/usr/bin".
    std::string joined;
    for (std::size_t i = 0; i < extra.size(); ++i) {
        if (i > 0) joined += ':';
        joined += extra[i];
    }
    log::info(kLogTarget, "terminal: augmented PATH extra={}", quoted_list(extra));
    command.set_env("PATH", fmt::format("{}{}{}", joined, ":", old));
}

std::string program_not_found_text(std::string_view program) {
    return fmt::format("Unable to spawn {} because it doesn't exist on the filesystem and was not found in PATH",
                       program);
}

std::optional<std::filesystem::path> resolve_program(const ShellCommand& command) {
    if (command.program.empty()) return std::nullopt;
    if (command.program.find('/') != std::string::npos) {
        std::filesystem::path path = command.program;
        if (path.is_relative()) path = command.working_dir / path;
        // Whether it can be executed is left to exec, whose error is reported as it is.
        struct stat info {};
        if (::stat(path.c_str(), &info) != 0) return std::nullopt;
        return path;
    }
    std::string search = command.get_env("PATH").value_or("");
    std::size_t start = 0;
    // The bound includes the end so that an entry after a final ':' is visited too. For "/a:/b"
    // start takes the values 0 and 3, then becomes 6, which is past the size 5 and ends the loop.
    while (start <= search.size()) {
        std::size_t end = search.find(':', start);
        if (end == std::string::npos) end = search.size();
        std::string_view folder(search.data() + start, end - start);
        // An empty entry would mean "the current folder"; the shell is never taken from there.
        if (!folder.empty()) {
            std::filesystem::path candidate = std::filesystem::path(folder) / command.program;
            if (is_executable_file(candidate)) return candidate;
        }
        start = end + 1;
    }
    return std::nullopt;
}

}  // namespace murmo::terminal
