#include "config/commands/commands.hpp"

#include <fstream>
#include <map>

#include "config/secure/secure_store.hpp"
#include "config/store/store.hpp"
#include "config/types/document_io.hpp"
#include "data_collector/uploader.hpp"
#include "base/logging.hpp"
#include "proxy/endpoints.hpp"
#include "runtime/runtime.hpp"
#include "state/app_state.hpp"
#include "status/status.hpp"

namespace murmo::config::commands {

namespace {

constexpr const char* kTarget = "murmo_lib::config::commands";

// A credential the user cleared must not come back from the keychain at the next start.
void forget_cleared_credentials(const AppConfig& before, const AppConfig& after) {
    auto forget = [](const std::string& name) {
        if (name.empty() || secure::is_reserved_secret_name(name)) return;
        if (auto removed = secure::delete_api_key(name); !removed) {
            log::error(kTarget, "Could not remove a cleared credential from the keychain: {}", removed.error().to_string());
        }
    };
    if (!before.ai.api_key.empty() && after.ai.api_key.empty()) forget(after.ai.provider);
    if (!before.volc_asr.access_token.empty() && after.volc_asr.access_token.empty()) {
        forget(store::volc_access_token_secret_name());
    }
}

// Merges the patch member into one section and reads the section back. The other sections
// are taken as they are: reading them back would give them unchanged, and a large history
// or dictionary is costly to write and read again after every dictation.
template <class Section>
std::optional<std::string> update_section(Section& section, const Json& patch) {
    Json merged = to_value(section);
    if (merged.is_object() && patch.is_object()) {
        merge_json(merged, patch);
    } else {
        merged = patch;
    }
    auto updated = decode_value<Section>(merged);
    if (!updated) return std::move(updated.error());
    section = std::move(*updated);
    return std::nullopt;
}

using SectionUpdate = std::optional<std::string> (*)(AppConfig&, const Json&);

template <auto Member>
std::optional<std::string> update_member(AppConfig& config, const Json& patch) {
    return update_section(config.*Member, patch);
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
        {"dictionary", &update_member<&AppConfig::dictionary>},
        {"history", &update_member<&AppConfig::history>},
        {"translation", &update_member<&AppConfig::translation>},
        {"stats", &update_member<&AppConfig::stats>},
        {"profile", &update_member<&AppConfig::profile>},
        {"feishu", &update_member<&AppConfig::feishu>},
        {"auth", &update_member<&AppConfig::auth>},
    };
    return updates;
}

// The document the patch makes of the live one, as merging it into the written document
// and reading that back would: the first failing section (in name order) decides the error.
std::expected<AppConfig, std::string> merged_document(const AppConfig& live, const Json& patch) {
    AppConfig next = live;
    if (!patch.is_object()) return next;
    for (const auto& [name, value] : patch.items()) {
        auto update = section_updates().find(name);
        if (update == section_updates().end()) continue;
        if (auto failure = update->second(next, value)) return std::unexpected(std::move(*failure));
    }
    return next;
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

std::expected<AppConfig, std::string> inner_update_and_persist_config(const std::filesystem::path& app_data_dir,
                                                                      AppConfig& live, const Json& patch) {
    auto updated = merged_document(live, patch);
    if (!updated) return std::unexpected(updated.error());
    AppConfig before = std::move(live);
    live = std::move(*updated);
    forget_cleared_credentials(before, live);
    if (auto saved = store::save_config(app_data_dir, live); !saved) {
        log::warn(kTarget, "Settings updated in memory but not saved: {}", saved.error().to_string());
        return std::unexpected(saved.error().to_string());
    }
    return live;
}

Json config_to_json(const AppConfig& config) { return to_value(config); }

framework::Payload config_reply(const AppConfig& config) { return framework::Payload::from_text(to_compact_text(config)); }

framework::CommandOutcome get_config(framework::CommandContext& context) {
    auto state = context.state<state::AppState>();
    if (!state) return std::unexpected(state.error());
    return config_reply((*state)->config->copy());
}

framework::CommandOutcome update_config(framework::CommandContext& context) {
    auto state_result = context.state<state::AppState>();
    if (!state_result) return std::unexpected(state_result.error());
    auto patch = context.args().value("partial");
    if (!patch) return std::unexpected(patch.error());
    const auto& state = *state_result;
    auto app_data_dir = state->app_data_dir;

    auto live = state->config->lock();
    bool sync_was_on = live->general.cloud_sync_enabled;
    const Json& changes = patch->get();
    bool touches_history = changes.is_object() && changes.contains("history");
    auto updated = inner_update_and_persist_config(app_data_dir, *live, changes);
    if (!updated) return std::unexpected(updated.error());

    context.app().emit("config:updated", nullptr);
    status::emit_status(context.app());

    if (updated->general.cloud_sync_enabled && (touches_history || !sync_was_on)) {
        runtime::spawn([config = *updated, collector = state->data_dir] {
            data_collector::uploader::try_sync_if_logged_in(config, collector->data_dir(), proxy::builtin_backend_url(),
                                                            collector);
        });
    }
    return config_reply(*updated);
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
