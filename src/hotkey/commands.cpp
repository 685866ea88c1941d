/*
 * Both commands take the same path: decode the `config` argument, repair it with
 * validate_and_fix(), save a repair, then register the result and answer with the list of repairs.
 * Saving comes before registering, so a failed save returns early and the registered shortcuts are
 * left alone. When nothing needed repair, the settings are neither written nor announced here.
 */
#include "hotkey/commands.hpp"

#include <fmt/format.h>

#include <exception>

#include "base/logging.hpp"
#include "config/store/store.hpp"
#include "config/types/document_io.hpp"
#include "hotkey/registration.hpp"
#include "runtime/runtime.hpp"

namespace murmo::hotkey {

namespace {

constexpr const char* kTarget = "murmo_lib::hotkey::commands";

// Two repairs read as `toggle: 'a' → 'b', toggleChat: 'c' → 'd'`.
std::string notices(const std::vector<HotkeyMigration>& migrations) {
    std::string text;
    for (const auto& migration : migrations) {
        if (!text.empty()) text += ", ";
        text += fmt::format("{}: '{}' → '{}'", migration.field, migration.old_value, migration.new_value);
    }
    return text;
}

// Puts the repaired section into the live settings and writes them; the failure text.
std::optional<std::string> persist(framework::App& app, state::AppState& state, const config::HotkeyConfig& fixed) {
    config::AppConfig copy;
    {
        // The inner scope ends the lock before the save, so the disk write works on a copy and
        // other users of the settings do not wait for it.
        auto settings = state.config->lock();
        settings->hotkey = fixed;
        copy = *settings;
    }
    auto dir = state.app_data_dir;
    VoidResult saved;
    try {
        // Waits for the save to finish, with the task holding its own copies. An exception that
        // surfaces at get() becomes a failure text like an ordinary save error.
        saved = runtime::run_blocking([dir, copy] { return config::store::save_config(dir, copy); }).get();
    } catch (const std::exception& failure) {
        return std::string(failure.what());
    }
    if (!saved) return saved.error().to_string();
    // Reached only after a successful save, so a failed one is not announced.
    app.emit("config:updated", nullptr);
    return std::nullopt;
}

framework::CommandOutcome run_command(framework::CommandContext& context) {
    auto hotkeys = context.args().record<config::HotkeyConfig>("config", config::decode_value<config::HotkeyConfig>);
    if (!hotkeys) return std::unexpected(hotkeys.error());
    auto state = context.state<state::AppState>();
    if (!state) return std::unexpected(state.error());
    auto migrations = register_with_migration(context.app(), **state, *hotkeys);
    if (!migrations) return std::unexpected(framework::CommandError(std::move(migrations.error())));
    return framework::Payload(to_json(*migrations));
}

}  // namespace

std::expected<std::vector<HotkeyMigration>, std::string> register_with_migration(framework::App& app,
                                                                                 state::AppState& state,
                                                                                 const config::HotkeyConfig& hotkeys) {
    auto [fixed, migrations] = validate_and_fix(hotkeys);
    if (!migrations.empty()) {
        log::warn(kTarget, "Auto-migrating {} invalid hotkey(s): {}", migrations.size(), notices(migrations));
        if (auto failed = persist(app, state, fixed)) return std::unexpected(std::move(*failed));
    }
    // Registers the repaired section rather than the caller's, so a text that was just replaced is
    // not tried again.
    if (auto failed = do_register_hotkeys(app, fixed)) return std::unexpected(std::move(*failed));
    return migrations;
}

framework::CommandOutcome register_hotkeys(framework::CommandContext& context) { return run_command(context); }

framework::CommandOutcome update_hotkeys(framework::CommandContext& context) { return run_command(context); }

}  // namespace murmo::hotkey
