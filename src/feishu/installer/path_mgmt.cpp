/*
 * Puts the managed lark-cli on the user's PATH and takes it off again. add_to_path replaces its
 * own link in ~/.local/bin, then stops if PATH already holds that folder; otherwise it appends one
 * marked block to the start-up file. remove_from_path deletes the link and cuts the block out of
 * the start-up files it knows. The link's stored target and the block's markers are what tell the
 * installer's work from the user's, so both must stay the same between adding and removing.
 */
#include "feishu/installer/path_mgmt.hpp"

#include <sys/stat.h>

#include <fmt/format.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <vector>

#include "base/atomic_file.hpp"
#include "base/text.hpp"

namespace murmo::feishu::installer::path_mgmt {

namespace fs = std::filesystem;

namespace {

// Far more than any real chain of dotfile links; a loop ends here.
constexpr int kMostLinkHops = 40;

std::optional<std::string> variable(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr) return std::nullopt;
    return std::string(value);
}

Result<fs::path> home_of(const ShellEnvironment& env) {
    if (!env.home) return fail(AppError::feishu("HOME not set"));
    return *env.home;
}

fs::path managed_copy(const fs::path& dir) { return dir / "bin" / "lark-cli"; }

// None when the file does not exist; an error when it exists but is not readable text.
Result<std::optional<std::string>> read_text(const fs::path& file) {
    std::error_code ec;
    // exists follows links, so a dangling start-up link counts as no file; rewrite_text_file then
    // creates the file it points to.
    if (!fs::exists(file, ec)) {
        if (ec) return fail(AppError::io(ec));
        return std::optional<std::string>{};
    }
    std::ifstream in(file, std::ios::binary);
    if (!in) return fail(AppError::io_errno(errno != 0 ? errno : EIO));
    std::ostringstream content;
    content << in.rdbuf();
    if (in.bad()) return fail(AppError::io_errno(EIO));
    auto text = std::move(content).str();
    if (!base::is_valid_utf8(text)) return fail(AppError::io_text("stream did not contain valid UTF-8"));
    return std::optional<std::string>(std::move(text));
}

// The path's parts without empty or "." ones: "/a//b/./c/" and "/a/b/c" are the same folder.
std::vector<std::string> components(const std::string& path) {
    std::vector<std::string> parts;
    if (path.starts_with('/')) parts.emplace_back("/");
    std::size_t start = 0;
    while (start <= path.size()) {
        auto end = path.find('/', start);
        if (end == std::string::npos) end = path.size();
        auto part = path.substr(start, end - start);
        if (!part.empty() && part != ".") parts.push_back(std::move(part));
        start = end + 1;
    }
    return parts;
}

// Looks for the folder among the PATH entries, first by spelling and then by canonical path, so an
// entry that reaches it through a link counts too. "/usr/bin:/home/u/.local/bin/" holds
// "/home/u/.local/bin": the second entry has the same parts.
bool path_holds(const std::optional<std::string>& path, const fs::path& folder) {
    if (!path) return false;
    std::error_code ec;
    auto real_folder = fs::canonical(folder, ec);
    if (ec) real_folder = folder;
    const auto wanted = components(folder.string());
    std::size_t start = 0;
    while (start <= path->size()) {
        auto end = path->find(':', start);
        if (end == std::string::npos) end = path->size();
        const auto entry = path->substr(start, end - start);
        start = end + 1;
        if (components(entry) == wanted && !entry.empty()) return true;
        // An empty entry, as between two colons, means the current folder to a shell and is not
        // taken for a match.
        if (entry.empty()) continue;
        std::error_code entry_ec;
        auto real_entry = fs::canonical(entry, entry_ec);
        if (!entry_ec && real_entry == real_folder) return true;
    }
    return false;
}

// Removes the user link when it is our link to the managed copy; anything else stays.
void remove_our_link(const fs::path& link, const fs::path& target) {
    std::error_code ec;
    if (!fs::is_symlink(link, ec)) return;
    // The stored target is compared as written, not resolved, so a link whose managed copy is
    // already gone is still recognised.
    auto stored = fs::read_symlink(link, ec);
    if (!ec && stored == target) fs::remove(link, ec);
}

// The text with the first marked block taken out, or none when there is no whole block.
std::optional<std::string> without_block(const std::string& text) {
    const std::string start_marker = kStartMarker;
    const std::string end_marker = kEndMarker;
    const auto start = text.find(start_marker);
    if (start == std::string::npos) return std::nullopt;
    const auto end = text.find(end_marker, start + start_marker.size());
    if (end == std::string::npos) return std::nullopt;
    auto after = end + end_marker.size();
    if (after < text.size() && text[after] == '\n') ++after;
    std::string kept = text.substr(0, start) + text.substr(after);
    // Undoes the empty line that path_block starts with: "a\n" plus the block leaves "a\n\n" once
    // the block is cut, and this brings back "a\n". When ordinary text follows the block, that
    // empty line stays.
    if (kept.ends_with("\n\n")) kept.pop_back();
    return kept;
}

}  // namespace

ShellEnvironment ShellEnvironment::current() {
    ShellEnvironment env;
    if (auto home = variable("HOME")) env.home = fs::path(*home);
    env.shell = variable("SHELL");
    env.path = variable("PATH");
    return env;
}

fs::path startup_file(const ShellEnvironment& env) {
    const fs::path home = env.home.value_or(fs::path());
    // "/usr/bin/bash" gives .bashrc; an unset SHELL or a bare "bash" gives .zshrc.
    if (env.shell && env.shell->ends_with("/bash")) return home / ".bashrc";
    return home / ".zshrc";
}

std::string path_block() {
    return fmt::format("\n{}\nexport PATH=\"$HOME/.local/bin:$PATH\"\n{}\n", kStartMarker, kEndMarker);
}

VoidResult rewrite_text_file(const fs::path& file, std::string_view text) {
    fs::path real = file;
    std::error_code ec;
    // Walks the links by hand so that the rename lands on the real file and the user's link
    // survives. Up to 40 links are followed; one more gives ELOOP.
    for (int hops = 0; fs::is_symlink(real, ec); ++hops) {
        if (hops == kMostLinkHops) return fail(AppError::io_errno(ELOOP));
        auto target = fs::read_symlink(real, ec);
        if (ec) return fail(AppError::io(ec));
        // A relative target counts from the folder of the link, not from the working directory.
        real = target.is_absolute() ? target : real.parent_path() / target;
    }
    struct stat info {};
    const bool existed = ::stat(real.c_str(), &info) == 0;
    const unsigned mode = existed ? static_cast<unsigned>(info.st_mode & 07777) : 0666;
    if (auto written = base::write_file_atomically(real, text, mode); !written) return written;
    // A new file was made under the process mask; an existing one keeps its exact mode.
    if (existed && ::chmod(real.c_str(), mode) != 0) return fail(AppError::io_errno(errno));
    return {};
}

VoidResult add_to_path(const fs::path& dir, const ShellEnvironment& env) {
    auto home = home_of(env);
    if (!home) return fail(std::move(home.error()));
    const fs::path bin = *home / ".local" / "bin";
    std::error_code ec;
    fs::create_directories(bin, ec);
    if (ec) return fail(AppError::io(ec));

    const fs::path link = bin / "lark-cli";
    const fs::path target = managed_copy(dir);
    // create_symlink fails on an existing name, so our earlier link is removed first; a file or a
    // foreign link there is kept and makes the call fail.
    remove_our_link(link, target);
    fs::create_symlink(target, link, ec);
    if (ec) return fail(AppError::feishu(fmt::format("create symlink: {}", AppError::io(ec).detail())));

    if (path_holds(env.path, bin)) return {};

    const fs::path file = startup_file(env);
    auto text = read_text(file);
    if (!text) return fail(std::move(text.error()));
    std::string content = text->value_or(std::string());
    // A start marker means an earlier install wrote the block, so a repeated install adds no
    // second one.
    if (content.find(kStartMarker) != std::string::npos) return {};
    if (!content.empty() && !content.ends_with('\n')) content += '\n';
    content += path_block();
    return rewrite_text_file(file, content);
}

VoidResult remove_from_path(const fs::path& dir, const ShellEnvironment& env) {
    auto home = home_of(env);
    if (!home) return fail(std::move(home.error()));
    remove_our_link(*home / ".local" / "bin" / "lark-cli", managed_copy(dir));
    for (const char* name : {".zshrc", ".bashrc", ".bash_profile"}) {
        const fs::path file = *home / name;
        auto text = read_text(file);
        // A missing or unreadable file is skipped so that the others are still handled; a failed
        // write stops the loop.
        if (!text || !*text) continue;
        auto kept = without_block(**text);
        if (!kept) continue;
        if (auto written = rewrite_text_file(file, *kept); !written) return written;
    }
    return {};
}

}  // namespace murmo::feishu::installer::path_mgmt
