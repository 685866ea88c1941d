/*
 * Turns start at login on and off by writing, reading and deleting one desktop entry file, so that
 * file is the whole state and nothing is cached between calls. Each operation first asks
 * entry_path() where the file lives, then touches the disk, and returns failures as texts.
 * enable() builds the content from the name and executable given at construction, while
 * is_enabled() scans whatever is on disk, including edits by other programs. The two commands at
 * the end fetch the plugin from the App and wrap its texts as command errors.
 */
#include "framework/plugins/xdg_autostart.hpp"

#include "base/atomic_file.hpp"
#include "base/launcher_names.hpp"

#include <fcntl.h>
#include <pwd.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include <fmt/format.h>

#include "error/app_error.hpp"
#include "framework/app.hpp"

namespace murmo::framework {

namespace {

// The general escapes of a desktop-entry string value.
std::string escape_string_value(std::string_view text) {
    std::string escaped;
    // Each source character is handled once, so the backslashes added here are not escaped again.
    for (char c : text) {
        switch (c) {
            case '\\': escaped += "\\\\"; break;
            case '\n': escaped += "\\n"; break;
            case '\t': escaped += "\\t"; break;
            case '\r': escaped += "\\r"; break;
            default: escaped += c;
        }
    }
    return escaped;
}

// The first usable source wins: an absolute XDG_CONFIG_HOME, then HOME, then the home folder in
// the user database. A relative XDG_CONFIG_HOME such as `conf` is skipped rather than resolved
// against the working directory, and an empty HOME counts as unset. With none of them the result
// is nullopt.
std::optional<std::filesystem::path> config_home() {
    if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg != nullptr && xdg[0] == '/') return xdg;
    if (const char* home = std::getenv("HOME"); home != nullptr && home[0] != '\0') {
        return std::filesystem::path(home) / ".config";
    }
    if (const passwd* entry = ::getpwuid(::getuid()); entry != nullptr && entry->pw_dir != nullptr) {
        return std::filesystem::path(entry->pw_dir) / ".config";
    }
    return std::nullopt;
}

std::expected<void, std::string> write_atomically(const std::filesystem::path& file, std::string_view text) {
    if (auto written = base::write_file_atomically(file, text, 0644); !written) {
        return std::unexpected(written.error().detail());
    }
    return {};
}

// A key of the [Desktop Entry] group that switches the entry off.
bool switched_off(const std::string& content) {
    std::istringstream lines(content);
    std::string line;
    bool in_main_group = false;
    while (std::getline(lines, line)) {
        // getline cuts at the line feed only, so a file with CRLF line ends would otherwise give
        // the value `true` plus a carriage return, which matches nothing below.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.starts_with('[')) {
            // Keys count only under this exact header; a later group such as [Desktop Action New]
            // clears the flag again, so its keys are ignored.
            in_main_group = line == "[Desktop Entry]";
            continue;
        }
        if (!in_main_group) continue;
        auto equals = line.find('=');
        if (equals == std::string::npos) continue;
        auto trim = [](std::string text) {
            auto first = text.find_first_not_of(" \t");
            auto last = text.find_last_not_of(" \t");
            return first == std::string::npos ? std::string() : text.substr(first, last - first + 1);
        };
        std::string key = trim(line.substr(0, equals));
        std::string value = trim(line.substr(equals + 1));
        // Either key is enough, and the scan stops at the first hit. The comparison is exact:
        // `Hidden = true` matches after trimming, while `Hidden=True` or `#Hidden=true` does not.
        if (key == "Hidden" && value == "true") return true;
        if (key == "X-GNOME-Autostart-enabled" && value == "false") return true;
    }
    return false;
}

}  // namespace

std::string exec_value_for(const std::filesystem::path& executable) {
    // Inside a quoted argument ", `, $ and \ take a backslash, and % is written %% since
    // it starts a field code; the string escapes then apply on top (so one backslash in
    // the path becomes four in the file).
    std::string quoted = "\"";
    for (char c : executable.native()) {
        if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
        if (c == '%') quoted += '%';
        quoted += c;
    }
    quoted += '"';
    // For the path /opt/a$b the loop gives "/opt/a\$b", and this second pass turns it into
    // "/opt/a\\$b" for the file. Swapping the two steps would leave the quoting backslash
    // unescaped.
    return escape_string_value(quoted);
}

std::string autostart_entry_text(const std::string& app_name, const std::filesystem::path& executable) {
    return fmt::format("[Desktop Entry]\nType=Application\nName={}\nExec={}\n", escape_string_value(app_name),
                       exec_value_for(executable));
}

std::filesystem::path started_as(const std::filesystem::path& running) {
    // After an upgrade replaced the running file, the kernel names it "<path> (deleted)".
    const std::string program = base::kProgramFileName;
    auto name = running.filename().string();
    // Both spellings of the program's name lead to the launcher in the same folder, so an entry
    // written after an upgrade names a path without the suffix.
    if (name == program || name == program + " (deleted)") return running.parent_path() / base::kLauncherFileName;
    return running;
}

std::optional<std::filesystem::path> current_executable() {
    std::error_code error;
    // read_symlink returns the link text without needing the target to exist, so it still answers
    // when the running file has been replaced.
    auto path = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) return std::nullopt;
    return started_as(path);
}

XdgAutostart::XdgAutostart(std::string identifier, std::string app_name, std::filesystem::path executable)
    : identifier_(std::move(identifier)), app_name_(std::move(app_name)), executable_(std::move(executable)) {}

PluginResult<std::filesystem::path> XdgAutostart::entry_path() const {
    auto home = config_home();
    if (!home) return std::unexpected("cannot find the autostart folder: no home folder is known");
    return *home / "autostart" / (identifier_ + ".desktop");
}

PluginResult<bool> XdgAutostart::is_enabled() {
    auto path = entry_path();
    if (!path) return std::unexpected(path.error());
    std::error_code error;
    // A missing file is not an error for exists(): it returns false with `error` clear, which
    // means disabled. A set error, such as a folder that may not be searched, is reported instead
    // of passing for disabled.
    if (!std::filesystem::exists(*path, error)) {
        if (error) return std::unexpected(fmt::format("failed to read the autostart entry {}: {}", path->native(),
                                                      os_error_text(error.value())));
        return false;
    }
    std::ifstream in(*path, std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    if (!in) {
        return std::unexpected(fmt::format("failed to read the autostart entry {}: {}", path->native(),
                                           os_error_text(errno != 0 ? errno : EIO)));
    }
    return !switched_off(content.str());
}

PluginResult<void> XdgAutostart::enable() {
    auto path = entry_path();
    if (!path) return std::unexpected(path.error());
    std::error_code error;
    std::filesystem::create_directories(path->parent_path(), error);
    if (error) {
        return std::unexpected(fmt::format("failed to create the autostart folder {}: {}", path->parent_path().native(),
                                           os_error_text(error.value())));
    }
    if (auto written = write_atomically(*path, autostart_entry_text(app_name_, executable_)); !written) {
        return std::unexpected(
            fmt::format("failed to write the autostart entry {}: {}", path->native(), written.error()));
    }
    return {};
}

PluginResult<void> XdgAutostart::disable() {
    auto path = entry_path();
    if (!path) return std::unexpected(path.error());
    // Unlinking without a check first leaves no gap between test and removal. ENOENT means the
    // goal is already reached, so disabling twice succeeds.
    if (::unlink(path->c_str()) != 0 && errno != ENOENT) {
        return std::unexpected(
            fmt::format("failed to remove the autostart entry {}: {}", path->native(), os_error_text(errno)));
    }
    return {};
}

namespace {

// An empty plugin slot becomes an error text, so both commands can dereference a successful result
// without a null check.
PluginResult<std::shared_ptr<AutostartPlugin>> autostart_of(App& app) {
    if (auto plugin = app.plugins().autostart) return plugin;
    return std::unexpected("the autostart plugin is not registered");
}

}  // namespace

CommandOutcome get_autostart(CommandContext& context) {
    auto plugin = autostart_of(context.app());
    if (!plugin) return std::unexpected(CommandError(plugin.error()));
    auto enabled = (*plugin)->is_enabled();
    if (!enabled) return std::unexpected(CommandError(enabled.error()));
    return Json(*enabled);
}

// The argument is checked before the plugin is looked up, so a call without a valid `enabled`
// touches no file.
CommandOutcome set_autostart(CommandContext& context) {
    auto enabled = context.args().boolean("enabled");
    if (!enabled) return std::unexpected(enabled.error());
    auto plugin = autostart_of(context.app());
    if (!plugin) return std::unexpected(CommandError(plugin.error()));
    auto switched = *enabled ? (*plugin)->enable() : (*plugin)->disable();
    if (!switched) return std::unexpected(CommandError(switched.error()));
    return Json(nullptr);
}

}  // namespace murmo::framework
