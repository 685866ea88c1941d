/*
 * Moves the memory store between its in-memory lists and two JSON files. Loading runs from
 * load_list through read_whole and parse_file to a reader for one entry, and a failure at any of
 * these steps ends in set_aside and an empty list. Saving goes the other way, from to_json through
 * file_text to an atomic write. The templates let both entry types share this path; an entry type
 * brings its own read function and to_json overload, and these two must agree on the member names.
 */
#include "memory/store.hpp"

#include <chrono>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>

#include "base/atomic_file.hpp"
#include "base/logging.hpp"
#include "base/private_files.hpp"
#include "framework/json.hpp"

namespace murmo::memory {

namespace fs = std::filesystem;
using ordered_json = nlohmann::ordered_json;

namespace {

constexpr std::string_view kLogTarget = "murmo_lib::memory::store";

// Reading is strict where the file format is: every listed member present with its type,
// unknown members ignored.
struct Reader {
    // A reference, so a Reader must not outlive the JSON value it was made from.
    const nlohmann::json& object;

    std::optional<std::string> text(const char* key) const {
        auto it = object.find(key);
        if (it == object.end() || !it->is_string()) return std::nullopt;
        return it->get<std::string>();
    }
    // Accepts whole numbers that fit a signed 64-bit value. The JSON library stores non-negative
    // numbers as unsigned when parsing, hence the two branches; a number above INT64_MAX or one
    // written as 1.0 is refused rather than converted.
    std::optional<std::int64_t> time(const char* key) const {
        auto it = object.find(key);
        if (it == object.end()) return std::nullopt;
        if (it->is_number_integer() && !it->is_number_unsigned()) return it->get<std::int64_t>();
        if (it->is_number_unsigned() && it->get<std::uint64_t>() <= static_cast<std::uint64_t>(INT64_MAX)) {
            return static_cast<std::int64_t>(it->get<std::uint64_t>());
        }
        return std::nullopt;
    }
};

// A missing or mistyped member rejects the entry, and through parse_file the whole file. Adding a
// required member here would therefore make existing files without it unreadable.
std::optional<CoreEntry> read_core(const nlohmann::json& value) {
    if (!value.is_object()) return std::nullopt;
    Reader r{value};
    auto id = r.text("id");
    auto content = r.text("content");
    auto created = r.time("created_at");
    if (!id || !content || !created) return std::nullopt;
    return CoreEntry{*id, *content, *created};
}

std::optional<ExtendedEntry> read_extended(const nlohmann::json& value) {
    if (!value.is_object()) return std::nullopt;
    Reader r{value};
    auto id = r.text("id");
    auto category = r.text("category");
    auto title = r.text("title");
    auto content = r.text("content");
    auto created = r.time("created_at");
    auto accessed = r.time("last_accessed_at");
    if (!id || !category || !title || !content || !created || !accessed) return std::nullopt;
    return ExtendedEntry{*id, *category, *title, *content, *created, *accessed};
}

// It is all or nothing: one unreadable entry refuses the whole text. Skipping it would hand back a
// shorter list, and the next save would then drop that entry from the disk for good.
template <class Entry>
std::optional<std::vector<Entry>> parse_file(const std::string& text,
                                             std::optional<Entry> (*read_entry)(const nlohmann::json&)) {
    auto parsed = framework::parse_bounded_json(text, framework::kMaxJsonTextBytes);
    if (!parsed || !parsed->is_object()) return std::nullopt;
    const nlohmann::json& document = *parsed;
    auto entries = document.find("entries");
    if (entries == document.end() || !entries->is_array()) return std::nullopt;
    std::vector<Entry> out;
    for (const auto& item : *entries) {
        auto entry = read_entry(item);
        if (!entry) return std::nullopt;
        out.push_back(std::move(*entry));
    }
    return out;
}

// The stream read from is the one tested, not the buffer: copying an empty file sets the buffer's
// fail bit though nothing went wrong. Such a file yields an empty string, which parse_file then
// refuses as JSON.
std::optional<std::string> read_whole(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream buffer;
    buffer << in.rdbuf();
    if (in.bad()) return std::nullopt;
    return std::move(buffer).str();
}

std::int64_t now_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// Keeps a file that exists but could not be loaded, instead of letting the next save
// replace it with an empty list.
void set_aside(const fs::path& path) {
    // The += operator extends the file name without adding a separator, so core.json becomes, say,
    // core.json.bad-1700000000000 in the same folder. The time in the name keeps copies set aside
    // at different moments apart.
    auto aside = path;
    aside += ".bad-" + std::to_string(now_ms());
    std::error_code ec;
    fs::rename(path, aside, ec);
    if (ec) {
        log::warn(kLogTarget, "Could not load {} nor move it aside: {}", path.string(), ec.message());
    } else {
        log::warn(kLogTarget, "Could not load {}; kept it as {}", path.string(), aside.string());
    }
}

// Tells a missing file, which is normal and gives an empty list, from one that is there but cannot
// be used, which is moved aside first.
template <class Entry>
std::vector<Entry> load_list(const fs::path& path, std::optional<Entry> (*read_entry)(const nlohmann::json&)) {
    std::error_code ec;
    // symlink_status does not follow links, so a link whose target is gone counts as existing and
    // is set aside instead of being taken for a missing file.
    if (!fs::exists(fs::symlink_status(path, ec))) return {};
    auto text = read_whole(path);
    if (text) {
        if (auto entries = parse_file<Entry>(*text, read_entry)) return std::move(*entries);
    }
    set_aside(path);
    return {};
}

// ordered_json writes members in the order they are assigned, so the order of these lines is the
// order in the file. The same holds for the overload below.
ordered_json to_json(const CoreEntry& entry) {
    ordered_json out;
    out["id"] = entry.id;
    out["content"] = entry.content;
    out["created_at"] = entry.created_at;
    return out;
}

ordered_json to_json(const ExtendedEntry& entry) {
    ordered_json out;
    out["id"] = entry.id;
    out["category"] = entry.category;
    out["title"] = entry.title;
    out["content"] = entry.content;
    out["created_at"] = entry.created_at;
    out["last_accessed_at"] = entry.last_accessed_at;
    return out;
}

// dump() throws when a string is not valid UTF-8. Callers that must not throw go through
// checked_file_text.
template <class Entry>
std::string file_text(const std::vector<Entry>& entries) {
    ordered_json list = ordered_json::array();
    for (const auto& entry : entries) list.push_back(to_json(entry));
    ordered_json document;
    document["entries"] = std::move(list);
    return document.dump(2);
}

// Turns the JSON library's exception into a serialization error, so that save can report text it
// cannot encode through its result.
template <class Entry>
Result<std::string> checked_file_text(const std::vector<Entry>& entries) {
    try {
        return file_text(entries);
    } catch (const nlohmann::json::exception& error) {
        return fail(AppError::serialization(error.what()));
    }
}

}  // namespace

fs::path memory_dir(const fs::path& app_data_dir) { return app_data_dir / "memory"; }

// Neither list depends on the other: when core.json is set aside, the extended entries still load.
MemoryStore load(const fs::path& app_data_dir) {
    auto dir = memory_dir(app_data_dir);
    MemoryStore store;
    store.core = load_list<CoreEntry>(dir / "core.json", read_core);
    store.extended = load_list<ExtendedEntry>(dir / "extended.json", read_extended);
    // The level is tested first so that the count strings are not built for nothing.
    if (log::enabled(log::Level::Info, kLogTarget)) {
        log::write(log::Level::Info, kLogTarget, "Loaded memory store",
                   {{"core_count", std::to_string(store.core.size())},
                    {"extended_count", std::to_string(store.extended.size())}});
    }
    return store;
}

// These two call file_text directly, so unlike save they let the JSON library's exception through
// on invalid UTF-8.
std::string core_file_text(const MemoryStore& store) { return file_text(store.core); }
std::string extended_file_text(const MemoryStore& store) { return file_text(store.extended); }

// The folder has to exist before the first write. The core text is encoded and written before the
// extended one is even encoded, so an error about the extended list comes when core.json has
// already been replaced.
VoidResult save(const fs::path& app_data_dir, const MemoryStore& store) {
    auto dir = memory_dir(app_data_dir);
    if (auto created = base::create_private_folders(dir); !created) return created;
    auto core = checked_file_text(store.core);
    if (!core) return fail(core.error());
    if (auto written = base::write_file_atomically(dir / "core.json", *core, base::kPrivateFileMode); !written) {
        return written;
    }
    auto extended = checked_file_text(store.extended);
    if (!extended) return fail(extended.error());
    return base::write_file_atomically(dir / "extended.json", *extended, base::kPrivateFileMode);
}

}  // namespace murmo::memory
