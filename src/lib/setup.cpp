/*
 * Carries out the start-up steps that need a built application: it prepares the data folder, loads
 * the settings, publishes the shared state, then starts hotkeys, tray and background work. Without
 * a data folder or a tray it returns an error; unreadable settings or refused hotkeys only cause a
 * warning.
 */
#include "lib/setup.hpp"

#include <fmt/format.h>

#include <filesystem>
#include <system_error>

#include "clipboard_history/clipboard_history.hpp"
#include "config/secure/secure_store.hpp"
#include "config/store/store.hpp"
#include "feishu/app_data_dir.hpp"
#include "hotkey/registration.hpp"
#include "hotkey/suspension.hpp"
#include "base/logging.hpp"
#include "base/paths.hpp"
#include "base/private_files.hpp"
#include "lib/private_data.hpp"
#include "lib/startup_tasks.hpp"
#include "permissions/permission_gate.hpp"
#include "state/app_state.hpp"
#include "status/status.hpp"
#include "tray/tray.hpp"

namespace murmo::lib {

namespace {

constexpr const char* kTarget = "murmo_lib";

void adjust_windows(framework::App& app) {
    // A missing window is skipped and the results are dropped, so a desktop that refuses one of
    // these settings does not stop start-up. Only this window lets pointer events pass through;
    // chat refuses focus but still takes clicks.
    if (auto floating = app.get_window("floating")) {
        (void)floating->set_shadow(false);
        (void)floating->set_transparent_background();
        (void)floating->set_focusable(false);
        (void)floating->set_ignore_cursor_events(true);
        (void)floating->set_visible_on_all_workspaces(true);
    }
    if (auto fallback = app.get_window("fallback")) {
        (void)fallback->set_shadow(false);
        (void)fallback->set_transparent_background();
        (void)fallback->set_visible_on_all_workspaces(true);
    }
    if (auto chat = app.get_window("chat")) {
        (void)chat->set_shadow(false);
        (void)chat->set_transparent_background();
        (void)chat->set_focusable(false);
        (void)chat->set_visible_on_all_workspaces(true);
    }
    if (auto toast = app.get_window("dictionary-toast")) (void)toast->set_visible_on_all_workspaces(true);
}

}  // namespace

std::expected<void, std::string> setup_hook(framework::App& app) {
    // Starts the display probe behind the accessibility check now, so the status report
    // below finds its answer ready.
    (void)permissions::process_permission_gate();
    auto resolved = base::app_data_dir();
    if (!resolved) return std::unexpected(std::string("unknown path: no home folder to hold the application data"));
    const auto dir = *resolved;
    // The folder has to exist before the steps below clean it, load from it and store it in the
    // state.
    if (auto created = base::create_private_folders(dir); !created) {
        return std::unexpected(fmt::format("failed to create app data dir {}: {}", dir.string(), created.error().detail()));
    }
    protect_app_data(dir);

    const auto& identifier = app.identity().identifier;
    config::secure::init_keychain_scope(identifier);
    reconcile_install_identity(dir, identifier);
    start_install_note(identifier);

    auto loaded = config::store::load_config(dir);
    if (!loaded) {
        log::write(log::Level::Warn, kTarget, "Failed to load config from disk, using defaults",
                   {{"error", loaded.error().to_string()}});
    }
    auto settings = loaded ? std::move(*loaded) : config::AppConfig::defaults();

    // The settings are passed without a move because their hotkey part is read again below.
    auto state = state::AppState::create(settings, dir);
    // Managed before app:ready is sent, so a page that answers the event with a command finds the
    // state.
    app.states().manage(state);
    app.emit("app:ready", nullptr);
    status::emit_status(app);

    // A returned value is the failure text; an empty one means success.
    if (auto failure = hotkey::do_register_hotkeys(app, settings.hotkey)) {
        log::warn(kTarget, "Failed to pre-register hotkeys at startup: {}", *failure);
    }
    hotkey::install_suspension(app);
    feishu::cli::set_app_data_dir(dir);
    // The last step that can end the set-up with an error. The clipboard watcher, the prewarm and
    // the sync start only after it has passed.
    if (auto tray = tray::setup_tray(app, tray_icon_file(dir)); !tray) return tray;
    clipboard_history::spawn_watcher(app, state->clipboard_history);
    adjust_windows(app);
    start_recogniser_prewarm(state);
    start_auto_sync(state);
    return {};
}

}  // namespace murmo::lib
