/*
 * Finds the desktop entry that belongs to a window's class and returns its localized name.
 * application_name collects the .desktop files under the given folders and goes over them twice,
 * first by StartupWMClass and then by file name, until entry_name accepts a match. message_locales
 * and application_dirs derive the two lists it takes from the environment. Nothing is cached here,
 * so a search walks the folders and reads the files anew, and a file that can't be read is passed
 * over.
 */
#include "platform/workspace/app_names.hpp"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace murmo::platform::workspace {

namespace {

namespace fs = std::filesystem;

// Enough for every application folder of a desktop; a folder bigger than this is not
// searched further.
constexpr std::size_t kMaxEntries = 5000;
constexpr std::uintmax_t kMaxEntryBytes = 256 * 1024;

std::string lower(std::string_view text) {
    std::string out(text);
    std::ranges::transform(out, out.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

// Works in one pass, so the result of an escape is not read again: two backslashes and an 's' give
// one backslash and an 's', not a blank. An unknown escape yields the character after the
// backslash, and a lone backslash at the end is kept.
std::string unescape(std::string_view value) {
    std::string out;
    for (std::size_t i = 0; i < value.size(); ++i) {
        if (value[i] != '\\' || i + 1 == value.size()) {
            out += value[i];
            continue;
        }
        char next = value[++i];
        out += next == 's' ? ' ' : next == 'n' ? '\n' : next == 't' ? '\t' : next == 'r' ? '\r' : next;
    }
    return out;
}

// The keys of the main group, in file order.
std::vector<std::pair<std::string, std::string>> main_group(std::string_view text) {
    std::vector<std::pair<std::string, std::string>> keys;
    bool inside = false;
    std::istringstream lines{std::string(text)};
    std::string line;
    while (std::getline(lines, line)) {
        // Files with CRLF line ends leave a '\r' here, which would keep the group header from
        // matching.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty() || line.front() == '#') continue;
        if (line.front() == '[') {
            // The next group ends the scan, so the Name of an action group can't pass for the
            // application's.
            if (inside) break;
            inside = line == "[Desktop Entry]";
            continue;
        }
        if (!inside) continue;
        auto equals = line.find('=');
        if (equals == std::string::npos) continue;
        auto key = line.substr(0, equals);
        auto value = line.substr(equals + 1);
        while (!key.empty() && key.back() == ' ') key.pop_back();
        while (!value.empty() && value.front() == ' ') value.erase(0, 1);
        // Unescaping comes after the trimming, so a leading blank written as "\s" survives.
        keys.emplace_back(std::move(key), unescape(value));
    }
    return keys;
}

// With duplicate keys the first in file order wins. An empty value is still a value, so callers
// test for it themselves.
std::optional<std::string> value_of(const std::vector<std::pair<std::string, std::string>>& keys,
                                    std::string_view key) {
    for (const auto& [name, value] : keys) {
        if (name == key) return value;
    }
    return std::nullopt;
}

std::optional<std::string> read_small_file(const fs::path& path) {
    std::error_code ec;
    auto size = fs::file_size(path, ec);
    if (ec || size > kMaxEntryBytes) return std::nullopt;
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream text;
    // An empty file inserts nothing and sets the stream's fail bit, but str() still returns an
    // empty text.
    text << in.rdbuf();
    return text.str();
}

// The result keeps the order of dirs, which lets an entry in an earlier folder win over one in a
// later folder.
std::vector<fs::path> desktop_files(const std::vector<fs::path>& dirs) {
    std::vector<fs::path> files;
    for (const auto& dir : dirs) {
        std::error_code ec;
        fs::recursive_directory_iterator it(dir, fs::directory_options::skip_permission_denied, ec);
        // A folder that can't be opened, or an error while stepping, ends only that folder's walk.
        // The bound counts files collected over all folders, not entries visited.
        for (; !ec && it != fs::recursive_directory_iterator() && files.size() < kMaxEntries; it.increment(ec)) {
            // A direct child has depth 0, so dir/a/b/c/x.desktop at depth 3 is still found, while
            // folders at that depth are not entered.
            if (it.depth() > 2) it.disable_recursion_pending();
            if (it->path().extension() == ".desktop" && it->is_regular_file(ec)) files.push_back(it->path());
        }
    }
    return files;
}

}  // namespace

std::vector<std::string> message_locales() {
    std::string value;
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* set = std::getenv(name);
        // A variable set to an empty text counts as unset: with LC_ALL empty and LANG
        // "de_DE.UTF-8" the result is "de_DE", "de".
        if (set != nullptr && *set != '\0') {
            value = set;
            break;
        }
    }
    // "zh_CN.UTF-8@modifier" → "zh_CN", "zh"
    value = value.substr(0, value.find_first_of(".@"));
    // With no locales to try, entry_name goes straight to the plain Name.
    if (value.empty() || value == "C" || value == "POSIX") return {};
    std::vector<std::string> locales{value};
    if (auto underscore = value.find('_'); underscore != std::string::npos) locales.push_back(value.substr(0, underscore));
    return locales;
}

std::vector<fs::path> application_dirs() {
    std::vector<fs::path> dirs;
    const char* data_home = std::getenv("XDG_DATA_HOME");
    const char* home = std::getenv("HOME");
    // A relative XDG_DATA_HOME is ignored and the default under HOME is used instead.
    if (data_home != nullptr && *data_home == '/') {
        dirs.push_back(fs::path(data_home) / "applications");
    } else if (home != nullptr && *home == '/') {
        dirs.push_back(fs::path(home) / ".local/share/applications");
    }
    const char* data_dirs = std::getenv("XDG_DATA_DIRS");
    std::string list = data_dirs != nullptr && *data_dirs != '\0' ? data_dirs : "/usr/local/share:/usr/share";
    std::istringstream parts(list);
    std::string part;
    while (std::getline(parts, part, ':')) {
        if (!part.empty() && part.front() == '/') dirs.push_back(fs::path(part) / "applications");
    }
    return dirs;
}

std::optional<std::string> entry_name(std::string_view entry_text, const std::vector<std::string>& locales) {
    auto keys = main_group(entry_text);
    if (value_of(keys, "Hidden") == "true") return std::nullopt;
    for (const auto& locale : locales) {
        // An empty translation is treated as absent, so the next locale gets its turn.
        if (auto name = value_of(keys, "Name[" + locale + "]"); name && !name->empty()) return name;
    }
    auto name = value_of(keys, "Name");
    if (!name || name->empty()) return std::nullopt;
    return name;
}

std::optional<std::string> application_name(std::string_view instance, std::string_view window_class,
                                            const std::vector<fs::path>& dirs,
                                            const std::vector<std::string>& locales) {
    if (instance.empty() && window_class.empty()) return std::nullopt;
    auto files = desktop_files(dirs);
    for (const auto& file : files) {
        auto text = read_small_file(file);
        if (!text) continue;
        auto wm_class = value_of(main_group(*text), "StartupWMClass");
        if (wm_class && !wm_class->empty() && (*wm_class == window_class || *wm_class == instance)) {
            // A matching entry that is hidden or has no name does not end the search; a later file
            // may still supply one.
            if (auto name = entry_name(*text, locales)) return name;
        }
    }
    // The second pass starts only once no class match gave a name, so a StartupWMClass in the last
    // folder beats a file name in the first. Here class "Editor" matches "editor.desktop".
    auto wanted_class = lower(window_class);
    auto wanted_instance = lower(instance);
    for (const auto& file : files) {
        auto stem = lower(file.stem().string());
        if (stem != wanted_class && stem != wanted_instance) continue;
        auto text = read_small_file(file);
        if (!text) continue;
        if (auto name = entry_name(*text, locales)) return name;
    }
    return std::nullopt;
}

}  // namespace murmo::platform::workspace
