// Phase 2 of a sync: the history entries and dictionary words of the settings compared
// with what the last successful incremental upload sent (sync_state.json).

#include <fmt/format.h>

#include <unordered_set>

#include "base/atomic_file.hpp"
#include "base/logging.hpp"
#include "data_collector/files.hpp"
#include "data_collector/request.hpp"
#include "data_collector/uploader.hpp"
#include "framework/json.hpp"

namespace murmo::data_collector::uploader {

namespace {

constexpr const char* kTarget = "murmo_lib::data_collector::uploader";

using IdSet = std::unordered_set<std::string_view>;

std::string without_trailing_slashes(std::string_view url) {
    while (url.ends_with('/')) url.remove_suffix(1);
    return std::string(url);
}

// Lenient member readers: a missing key keeps the default, a value of another type fails.
bool take(const Json& object, const char* key, std::string& out) {
    auto found = object.find(key);
    if (found == object.end()) return true;
    if (!found->is_string()) return false;
    out = found->get<std::string>();
    return true;
}

// Elements are appended as they pass, so a failure partway leaves the earlier ones in out;
// load_sync_state then drops the whole state.
bool take(const Json& object, const char* key, std::vector<std::string>& out) {
    auto found = object.find(key);
    if (found == object.end()) return true;
    if (!found->is_array()) return false;
    for (const auto& element : *found) {
        if (!element.is_string()) return false;
        out.push_back(element.get<std::string>());
    }
    return true;
}

// accept checks and converts one member value, which lets the same walk read flags and counts. A
// rejected value stops the read with the members before it already in out.
template <class Value, class Accept>
bool take_map(const Json& object, const char* key, std::map<std::string, Value>& out, Accept accept) {
    auto found = object.find(key);
    if (found == object.end()) return true;
    if (!found->is_object()) return false;
    for (const auto& [name, value] : found->items()) {
        Value converted{};
        if (!accept(value, converted)) return false;
        out[name] = converted;
    }
    return true;
}

bool as_bool(const Json& value, bool& out) {
    if (!value.is_boolean()) return false;
    out = value.get<bool>();
    return true;
}

// Values such as -1 and 2.0 are not unsigned integers and fail here. The range check comes before
// the cast, or 4294967296 would wrap to 0.
bool as_u32(const Json& value, std::uint32_t& out) {
    if (!value.is_number_unsigned()) return false;
    const auto number = value.get<std::uint64_t>();
    if (number > UINT32_MAX) return false;
    out = static_cast<std::uint32_t>(number);
    return true;
}

template <class Items>
IdSet ids_of(const Items& items) {
    IdSet ids;
    ids.reserve(items.size());
    for (const auto& item : items) ids.insert(item.id);
    return ids;
}

IdSet id_set(const std::vector<std::string>& ids) { return IdSet(ids.begin(), ids.end()); }

// An id with no stored value compares as the fallback. A word listed as sent but missing from the
// frequency map is sent again at frequency 3, and not at 0.
template <class Value>
Value value_or(const std::map<std::string, Value>& map, const std::string& key, Value fallback) {
    auto found = map.find(key);
    return found == map.end() ? fallback : found->second;
}

// What the settings hold now; where an id occurs twice the later item's value wins.
void remember(SyncState& state, const config::AppConfig& settings) {
    state.history_ids.clear();
    state.history_poor_quality.clear();
    for (const auto& entry : settings.history.records) {
        // The map doubles as the record of ids already seen, so this test must come before the
        // assignment below; otherwise no id would be listed.
        if (!state.history_poor_quality.contains(entry.id)) state.history_ids.push_back(entry.id);
        state.history_poor_quality[entry.id] = entry.poor_quality;
    }
    state.dictionary_ids.clear();
    state.dictionary_frequencies.clear();
    for (const auto& word : settings.dictionary.words) {
        if (!state.dictionary_frequencies.contains(word.id)) state.dictionary_ids.push_back(word.id);
        state.dictionary_frequencies[word.id] = word.frequency;
    }
}

}  // namespace

// State of another account or server is set aside for an empty one. Everything in the settings
// then counts as new, and ids sent under the old account produce no deletions under the new one.
SyncState SyncState::for_account(SyncState state, std::string_view user_id, std::string_view server_url) {
    std::string trimmed = without_trailing_slashes(server_url);
    if (state.user_id == user_id && state.server_url == trimmed) return state;
    SyncState fresh;
    fresh.user_id = std::string(user_id);
    fresh.server_url = std::move(trimmed);
    return fresh;
}

std::string sync_state_file_text(const SyncState& state) {
    OrderedJson value = OrderedJson::object();
    value["user_id"] = state.user_id;
    value["server_url"] = state.server_url;
    value["history_ids"] = state.history_ids;
    value["history_poor_quality"] = OrderedJson(state.history_poor_quality);
    value["dictionary_ids"] = state.dictionary_ids;
    value["dictionary_frequencies"] = OrderedJson(state.dictionary_frequencies);
    // The replace handler turns malformed UTF-8 into U+FFFD, where the default handler would
    // throw.
    return value.dump(2, ' ', false, OrderedJson::error_handler_t::replace);
}

// A failure, from an absent file to one wrongly typed member, yields an empty state, so the next
// incremental sync sends the full history and dictionary instead of stopping.
SyncState DataUploader::load_sync_state() const {
    auto text = read_whole_file(data_dir_ / kSyncStateFile);
    if (!text) return {};
    auto parsed = framework::parse_bounded_json(*text, framework::kMaxJsonTextBytes);
    if (!parsed || !parsed->is_object()) return {};
    const Json& value = *parsed;
    SyncState state;
    const bool read = take(value, "user_id", state.user_id) && take(value, "server_url", state.server_url) &&
                      take(value, "history_ids", state.history_ids) &&
                      take_map(value, "history_poor_quality", state.history_poor_quality, as_bool) &&
                      take(value, "dictionary_ids", state.dictionary_ids) &&
                      take_map(value, "dictionary_frequencies", state.dictionary_frequencies, as_u32);
    return read ? state : SyncState{};
}

VoidResult DataUploader::save_sync_state(const SyncState& state) const {
    if (auto made = ensure_data_dir(); !made) return made;
    return base::write_file_atomically(data_dir_ / kSyncStateFile, sync_state_file_text(state), 0600);
}

// Compares the settings with the stored state and sends the difference in one request. An entry
// goes out when its id is new or its one tracked value changed: a word sent with frequency 2 and
// now at 3 is sent again whole, while a change to its other members alone is not noticed. An id in
// the state but no longer in the settings becomes a deletion.
Result<std::size_t> DataUploader::sync_incremental(const config::AppConfig& settings) {
    if (base_url_.empty() || access_token_.empty()) return fail(AppError::auth("上传需要登录"));
    const auto& user = settings.auth.user;
    if (!user || user->sub.empty()) return fail(AppError::auth("History sync requires a user ID"));
    SyncState state = SyncState::for_account(load_sync_state(), user->sub, base_url_);

    const auto& history = settings.history.records;
    const auto& words = settings.dictionary.words;
    const IdSet history_now = ids_of(history);
    // The sets hold views, not copies, and this one looks into strings owned by state. Its lists
    // must stay unchanged until the last lookup; remember, which clears them, runs after the
    // comparisons.
    const IdSet history_sent = id_set(state.history_ids);
    const IdSet words_now = ids_of(words);
    const IdSet words_sent = id_set(state.dictionary_ids);

    std::vector<DataRecord> records;
    for (const auto& entry : history) {
        if (!history_sent.contains(entry.id) ||
            entry.poor_quality != value_or(state.history_poor_quality, entry.id, false)) {
            records.push_back(DataRecord::history_record(entry));
        }
    }
    for (const auto& id : state.history_ids) {
        if (!history_now.contains(id)) records.push_back(DataRecord::history_delete(id));
    }
    for (const auto& word : words) {
        if (!words_sent.contains(word.id) ||
            word.frequency != value_or(state.dictionary_frequencies, word.id, std::uint32_t{0})) {
            records.push_back(DataRecord::dictionary_word(word));
        }
    }
    for (const auto& id : state.dictionary_ids) {
        if (!words_now.contains(id)) records.push_back(DataRecord::dictionary_delete(id));
    }
    log::info(kTarget,
              "incremental sync: history_in_config={}, dict_in_config={}, synced_history={}, synced_dict={}, "
              "new_records={}",
              history.size(), words.size(), state.history_ids.size(), state.dictionary_ids.size(), records.size());
    if (records.empty()) return 0;

    // On failure the stored state stays as it was, so the next run finds the same differences and
    // sends them again.
    if (auto sent = send_records(options_, base_url_, access_token_, records, "incremental sync"); !sent) {
        return fail(std::move(sent.error()));
    }
    remember(state, settings);
    // By now the records are uploaded; if the save fails the caller gets an error, and the next
    // run, reading the old state, sends them again.
    if (auto saved = save_sync_state(state); !saved) return fail(std::move(saved.error()));
    return records.size();
}

}  // namespace murmo::data_collector::uploader
