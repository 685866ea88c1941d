#include "config/commands/commands.hpp"

#include <fstream>

#include "config/secure/secure_store.hpp"
#include "config/store/store.hpp"
#include "config/types/document_io.hpp"
#include "data_collector/uploader.hpp"
#include "lib/logging.hpp"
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
    Json merged = to_value(live);
    merge_json(merged, patch);
    auto updated = decode_value<AppConfig>(merged);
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

framework::CommandOutcome get_config(framework::CommandContext& context) {
    auto state = context.state<state::AppState>();
    if (!state) return std::unexpected(state.error());
    return config_to_json((*state)->config->copy());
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
    return config_to_json(*updated);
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
