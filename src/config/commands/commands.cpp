#include "config/commands/commands.hpp"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <optional>
#include <type_traits>
#include <vector>

#include "config/commands/list_update.hpp"
#include "config/store/credentials.hpp"
#include "config/store/store.hpp"
#include "config/types/document_io.hpp"
#include "config/types/read_failure.hpp"
#include "data_collector/uploader.hpp"
#include "base/logging.hpp"
#include "proxy/endpoints.hpp"
#include "runtime/runtime.hpp"
#include "state/app_state.hpp"
#include "status/status.hpp"

namespace murmo::config::commands {

namespace {

constexpr const char* kTarget = "murmo_lib::config::commands";

// The section that merging the patch into its value form (merge_json) and reading that back
// gives. The merged object is not built: members the patch replaces are read from the patch
// where it is, and the section's own are written only where the patch leaves them, so the
// whole history the front end sends after a dictation is read once and copied nowhere.
template <class Section>
std::expected<Section, std::string> merged_section(const Section& section, const Json& patch) {
    if (!patch.is_object()) return decode_value<Section>(patch);
    Json own = value_of_except(section, [&](std::string_view name) {
        auto found = patch.find(name);
        return found != patch.end() && !found->is_object();
    });
    MemberList members;
    for (const auto& [name, value] : patch.items()) {
        auto existing = own.find(name);
        if (value.is_object() && existing != own.end() && existing->is_object()) {
            merge_json(*existing, value);  // a nested record: small, merged in place
            continue;
        }
        if (existing != own.end()) own.erase(existing);
        members.emplace_back(name, &value);
    }
    for (const auto& [name, value] : own.items()) members.emplace_back(name, &value);
    std::ranges::sort(members, {}, &MemberList::value_type::first);
    Section updated;
    if (auto error = read_members_into(members, updated)) return std::unexpected(std::move(error->message));
    return updated;
}

// Moves one read-back section into the live document.
using SectionCommit = std::function<void(AppConfig&)>;
using SectionUpdate = std::expected<SectionCommit, std::string> (*)(const AppConfig&, const Json&);

template <auto Member>
std::expected<SectionCommit, std::string> update_member(const AppConfig& live, const Json& patch) {
    using Section = std::remove_cvref_t<decltype(live.*Member)>;
    auto updated = merged_section(live.*Member, patch);
    if (!updated) return std::unexpected(std::move(updated.error()));
    auto section = std::make_shared<Section>(std::move(*updated));
    return [section](AppConfig& config) { config.*Member = std::move(*section); };
}

// A section holding one of the lists the pages send whole (`List`, under the key `list_name`):
// when the patch gives that list, its elements are read against the live list (ListUpdate)
// and the rest of the section as any other. Reading the rest first and the list after gives
// the reader's first failure only because every other key of these sections sorts before the
// list's and none is required.
template <auto Member, auto List>
std::expected<SectionCommit, std::string> update_list_member(const AppConfig& live, const Json& patch,
                                                             std::string_view list_name) {
    using Section = std::remove_cvref_t<decltype(live.*Member)>;
    using Record = typename std::remove_cvref_t<decltype(live.*Member.*List)>::value_type;
    auto list = patch.is_object() ? patch.find(list_name) : patch.end();
    if (list == patch.end() || !list->is_array()) return update_member<Member>(live, patch);

    // The rest of the patch, with an empty list standing in for the one read apart.
    Json rest = Json::object();
    for (const auto& [name, value] : patch.items()) rest[name] = name == list_name ? Json::array() : value;
    auto updated = merged_section(live.*Member, rest);
    if (!updated) return std::unexpected(std::move(updated.error()));
    auto records = ListUpdate<Record>::read(*list, live.*Member.*List);
    if (!records) return std::unexpected(std::move(records.error()));
    auto section = std::make_shared<Section>(std::move(*updated));
    auto update = std::make_shared<ListUpdate<Record>>(std::move(*records));
    return [section, update](AppConfig& config) {
        auto list = std::move(*update).take_from(config.*Member.*List);
        config.*Member = std::move(*section);
        config.*Member.*List = std::move(list);
    };
}

std::expected<SectionCommit, std::string> update_history(const AppConfig& live, const Json& patch) {
    return update_list_member<&AppConfig::history, &HistoryConfig::records>(live, patch, "records");
}

std::expected<SectionCommit, std::string> update_dictionary(const AppConfig& live, const Json& patch) {
    return update_list_member<&AppConfig::dictionary, &DictionaryConfig::words>(live, patch, "words");
}

// The document's sections by their names. The document has no other members and no other
// spellings of these, so a patch member not named here is dropped by the reader anyway.
const std::map<std::string, SectionUpdate, std::less<>>& section_updates() {
    static const std::map<std::string, SectionUpdate, std::less<>> updates{
        {"general", &update_member<&AppConfig::general>},
        {"hotkey", &update_member<&AppConfig::hotkey>},
        {"audio", &update_member<&AppConfig::audio>},
        {"stt", &update_member<&AppConfig::stt>},
        {"polish", &update_member<&AppConfig::polish>},
        {"ai", &update_member<&AppConfig::ai>},
        {"volcAsr", &update_member<&AppConfig::volc_asr>},
        {"dictionary", &update_dictionary},
        {"history", &update_history},
        {"translation", &update_member<&AppConfig::translation>},
        {"stats", &update_member<&AppConfig::stats>},
        {"profile", &update_member<&AppConfig::profile>},
        {"feishu", &update_member<&AppConfig::feishu>},
        {"auth", &update_member<&AppConfig::auth>},
    };
    return updates;
}

// The sections the patch changes, each read back, as merging it into the written document
// and reading that back would: the first failing section (in name order) decides the error.
// Nothing of the live document changes until every section has read back.
std::expected<std::vector<SectionCommit>, std::string> updated_sections(const AppConfig& live, const Json& patch) {
    std::vector<SectionCommit> commits;
    if (!patch.is_object()) return commits;
    for (const auto& [name, value] : patch.items()) {
        auto update = section_updates().find(name);
        if (update == section_updates().end()) continue;
        auto commit = update->second(live, value);
        if (!commit) return std::unexpected(std::move(commit.error()));
        commits.push_back(std::move(*commit));
    }
    return commits;
}

// Text length as the pages count it: UTF-16 code units (two for a character beyond U+FFFF).
std::uint64_t utf16_length(std::string_view utf8) {
    std::uint64_t units = 0;
    for (unsigned char byte : utf8) {
        if ((byte & 0xC0) != 0x80) units += byte >= 0xF0 ? 2 : 1;
    }
    return units;
}

// The two counts after adding a record: its raw text's length and its duration. A sum that a
// count cannot hold is refused, with what the pages' update said of the same sum: a character
// count past 64 bits went out as a floating-point number, a total that is not finite as null.
struct Counts {
    std::uint64_t chars = 0;
    double seconds = 0.0;
};

std::expected<Counts, std::string> counts_after(const StatsConfig& stats, const HistoryRecord& record) {
    const std::uint64_t length = utf16_length(record.raw_text);
    Counts counts;
    if (__builtin_add_overflow(stats.total_chars_raw, length, &counts.chars)) {
        detail::Number sum;
        sum.kind = detail::Number::Kind::Float;
        sum.f = static_cast<double>(stats.total_chars_raw) + static_cast<double>(length);
        return std::unexpected(detail::invalid_type(sum, "u64"));
    }
    counts.seconds = stats.total_dictation_seconds + record.duration_seconds.value_or(0.0);
    if (!std::isfinite(counts.seconds)) return std::unexpected(detail::invalid_type(detail::Found{}, "f64"));
    return counts;
}

// The record on top of the history with the counts after it: the change the pages used to
// make by sending the whole history back, made on the live list, so that a record another
// window added just before is never overwritten.
std::expected<std::vector<SectionCommit>, std::string> prepended(const std::shared_ptr<HistoryRecord>& record,
                                                                 const AppConfig& live) {
    auto counts = counts_after(live.stats, *record);
    if (!counts) return std::unexpected(std::move(counts.error()));
    SectionCommit commit = [record, counts = *counts](AppConfig& config) {
        config.stats.total_chars_raw = counts.chars;
        config.stats.total_dictation_seconds = counts.seconds;
        auto& records = config.history.records;
        records.insert(records.begin(), std::move(*record));
    };
    return std::vector{std::move(commit)};
}

}  // namespace

void merge_json(Json& base, const Json& patch) {
    if (!base.is_object() || !patch.is_object()) return;
    for (const auto& [key, value] : patch.items()) {
        auto existing = base.find(key);
        if (value.is_object() && existing != base.end() && existing->is_object()) {
            merge_json(*existing, value);
        } else {
            base[key] = value;
        }
    }
}

namespace {

// A change applied to the live document and written to the file, with the keychain work
// for its credentials still to do.
struct WrittenUpdate {
    // The document's compact text when it was asked for, or the display text of the save's
    // failure.
    std::expected<std::string, std::string> saved;
    store::CredentialUpdate credentials;
};

enum class Reply { Document, None };

// Applies the changes to the live document (the caller holds its lock) and writes the file:
// what every settings change does once its input has been read. The credentials it changes
// stay at their former values until their keychain work is settled. With Reply::Document,
// also the updated document's compact form, written while the save waits for the disk.
WrittenUpdate commit_and_write(const std::filesystem::path& app_data_dir, AppConfig& live,
                               const std::vector<SectionCommit>& commits, Reply reply,
                               store::WhileWaiting shown = store::WhileWaiting::KeptValue) {
    const auto before = store::CredentialValues::of(live);
    for (const auto& commit : commits) commit(live);
    auto credentials = store::CredentialUpdate::begin(live, before, shown);
    // The reply is written on another thread while this one saves and waits for the disk.
    // Both only read the document, which the caller keeps locked until both are done.
    std::future<std::string> reply_text;
    if (reply == Reply::Document) reply_text = runtime::run_blocking([&live] { return to_compact_text(live); });
    // However this function is left, the writer is done with the document first.
    struct WaitForReply {
        std::future<std::string>& pending;
        ~WaitForReply() {
            if (pending.valid()) pending.wait();
        }
    } wait_for_reply{reply_text};
    auto saved = store::write_config_file(app_data_dir, live);
    std::string text = reply_text.valid() ? reply_text.get() : std::string();
    if (!saved) {
        log::warn(kTarget, "Settings updated in memory but not saved: {}", saved.error().to_string());
        return WrittenUpdate{std::unexpected(saved.error().to_string()), std::move(credentials)};
    }
    return WrittenUpdate{std::move(text), std::move(credentials)};
}

// What every update that changed the document announces: the two events, and the data
// sync when sync is on and was just turned on or the history changed.
void announce_update(framework::CommandContext& context, const state::AppState& state, const AppConfig& live,
                     bool sync_was_on, bool touches_history) {
    context.app().emit("config:updated", nullptr);
    status::emit_status(context.app());
    if (live.general.cloud_sync_enabled && (touches_history || !sync_was_on)) {
        runtime::spawn([config = live, collector = state.data_dir] {
            data_collector::uploader::try_sync_if_logged_in(config, collector->data_dir(), proxy::builtin_backend_url(),
                                                            collector);
        });
    }
}

// The changes a command makes, read against the live document; or the reader's message.
using ChangeReader = std::function<std::expected<std::vector<SectionCommit>, std::string>(const AppConfig&)>;

// A settings change as the commands make it: applied, written and announced under the
// settings lock; the keychain work for the credentials it changed runs without the lock,
// and the change is announced once that work has settled. Answers the updated document with
// Reply::Document, null otherwise.
framework::CommandOutcome change_settings(framework::CommandContext& context, const state::AppState& state,
                                         const ChangeReader& read_change, bool touches_history, Reply reply) {
    auto answer = [reply](std::string document) {
        return reply == Reply::Document ? framework::Payload::from_text(std::move(document)) : framework::Payload();
    };
    bool sync_was_on = false;
    std::optional<WrittenUpdate> written;
    {
        auto live = state.config->lock();
        sync_was_on = live->general.cloud_sync_enabled;
        auto commits = read_change(*live);
        if (!commits) return std::unexpected(commits.error());
        auto updated = commit_and_write(state.app_data_dir, *live, *commits, reply);
        if (updated.credentials.empty()) {
            if (!updated.saved) return std::unexpected(updated.saved.error());
            announce_update(context, state, *live, sync_was_on, touches_history);
            return answer(std::move(*updated.saved));
        }
        written = std::move(updated);
    }
    // The keychain may wait for the user to answer an unlock prompt: without the settings
    // lock, so that every other settings read and update goes on meanwhile.
    written->credentials.run();

    auto live = state.config->lock();
    auto refused = written->credentials.settle(*live);
    if (!written->saved) return std::unexpected(written->saved.error());
    // The rest of the update is saved, so it is announced like any other.
    announce_update(context, state, *live, sync_was_on, touches_history);
    if (refused) return std::unexpected(framework::CommandError(*refused));
    return answer(reply == Reply::Document ? to_compact_text(*live) : std::string());
}

}  // namespace

std::expected<std::string, std::string> inner_update_and_persist_config(const std::filesystem::path& app_data_dir,
                                                                        AppConfig& live, const Json& patch) {
    auto commits = updated_sections(live, patch);
    if (!commits) return std::unexpected(std::move(commits.error()));
    // These callers keep the settings lock throughout, so nothing here may wait for the
    // keychain. Their patches (sign-in, learned words) leave the credentials alone; should one
    // change a credential, the live document takes it at once and the keychain gets it in the
    // background, a refusal logged.
    auto updated = commit_and_write(app_data_dir, live, *commits, Reply::Document, store::WhileWaiting::NewValue);
    std::move(updated.credentials).run_in_background();
    return std::move(updated.saved);
}

Json config_to_json(const AppConfig& config) { return to_value(config); }

framework::Payload config_reply(const AppConfig& config) { return framework::Payload::from_text(to_compact_text(config)); }

framework::CommandOutcome get_config(framework::CommandContext& context) {
    auto state = context.state<state::AppState>();
    if (!state) return std::unexpected(state.error());
    return config_reply((*state)->config->copy());
}

framework::CommandOutcome update_config(framework::CommandContext& context) {
    auto state = context.state<state::AppState>();
    if (!state) return std::unexpected(state.error());
    auto patch = context.args().value("partial");
    if (!patch) return std::unexpected(patch.error());
    const Json& changes = patch->get();
    const bool touches_history = changes.is_object() && changes.contains("history");
    return change_settings(
        context, **state, [&changes](const AppConfig& live) { return updated_sections(live, changes); },
        touches_history, Reply::Document);
}

framework::CommandOutcome append_history_record(framework::CommandContext& context) {
    auto state = context.state<state::AppState>();
    if (!state) return std::unexpected(state.error());
    auto value = context.args().value("record");
    if (!value) return std::unexpected(value.error());
    auto record = decode_value<HistoryRecord>(value->get());
    if (!record) return std::unexpected(record.error());
    auto shared = std::make_shared<HistoryRecord>(std::move(*record));
    return change_settings(
        context, **state, [&shared](const AppConfig& live) { return prepended(shared, live); }, true, Reply::None);
}

framework::CommandOutcome export_dictionary(framework::CommandContext& context) {
    auto words = context.args().string_list("words");
    if (!words) return std::unexpected(words.error());
    auto dialogs = context.app().plugins().dialogs;
    if (!dialogs) return std::unexpected(framework::CommandError("invalid path"));
    framework::SaveDialogOptions options;
    options.default_name = "murmo-dictionary.txt";
    options.filters = {{"文本文件", {"txt"}}};
    auto chosen = dialogs->save_file(options);
    if (!chosen) return std::unexpected(framework::CommandError("invalid path"));
    if (!*chosen) return Json(false);
    const std::string& path = **chosen;
    if (path.empty() || path.find("://") != std::string::npos) return std::unexpected(framework::CommandError("invalid path"));

    std::string text;
    for (std::size_t i = 0; i < words->size(); ++i) {
        if (i > 0) text += '\n';
        text += (*words)[i];
    }
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out) return std::unexpected(framework::CommandError(os_error_text(errno)));
    out << text;
    out.close();
    if (!out) return std::unexpected(framework::CommandError(os_error_text(errno)));
    return Json(true);
}

}  // namespace murmo::config::commands
