#include "lib/command_table.hpp"

#include "audio/commands.hpp"
#include "config/commands/commands.hpp"
#include "config/secure/commands.hpp"
#include "feishu/app_data_dir.hpp"
#include "framework/plugins/xdg_autostart.hpp"
#include "lib/shell_commands.hpp"
#include "permissions/commands.hpp"
#include "platform/permissions/linux_permissions.hpp"
#include "state/app_state.hpp"
#include "terminal/commands.hpp"
#include "status/status.hpp"
#include "stt/model_commands.hpp"

namespace murmo::lib {

using framework::CommandMode;

namespace {

using framework::CommandContext;
using framework::CommandOutcome;

// Runs a terminal command on the state's terminal slot.
template <class Body>
framework::CommandHandler with_term_handle(Body body) {
    return [body](CommandContext& context) -> CommandOutcome {
        auto state = context.state<state::AppState>();
        if (!state) return std::unexpected(state.error());
        return body(context, (*state)->term_handle);
    };
}

CommandOutcome terminal_spawn(CommandContext& context) {
    auto state = context.state<state::AppState>();
    if (!state) return std::unexpected(state.error());
    std::optional<std::filesystem::path> managed_bin;
    if (auto dir = feishu::cli::app_data_dir()) managed_bin = *dir / "bin";
    return terminal::terminal_spawn(context, (*state)->term_handle, managed_bin);
}

CommandOutcome request_platform_permissions(CommandContext& context) {
    return permissions::request_platform_permissions(context, permissions::process_permission_gate(),
                                                     [] { return status::to_json(status::collect_status()); });
}

CommandOutcome open_privacy_settings(CommandContext& context) {
    static platform::permissions::DesktopSettingsOpener opener;
    return permissions::open_privacy_settings(context, opener);
}

}  // namespace

void register_commands(framework::App& app) {
    auto& router = app.router();
    constexpr auto Main = CommandMode::Main;
    constexpr auto Async = CommandMode::Async;

    router.add("app_exit", Main, app_exit);
    router.add("app_is_ready", Main, app_is_ready);
    router.add("hide_floating", Main, hide_floating);
    router.add("floating_activate", Main, floating_activate);
    router.add("floating_deactivate", Main, floating_deactivate);
    router.add("show_floating_noactivate", Main, show_floating_noactivate);

    router.add("get_config", Async, config::commands::get_config);
    router.add("update_config", Async, config::commands::update_config);
    router.add("export_dictionary", Async, config::commands::export_dictionary);
    router.add("get_api_key", Async, config::secure::commands::get_api_key);
    router.add("set_api_key", Async, config::secure::commands::set_api_key);
    router.add("get_app_status", Async, status::get_app_status);

    router.add("get_autostart", Async, framework::get_autostart);
    router.add("set_autostart", Async, framework::set_autostart);
    router.add("request_platform_permissions", Async, request_platform_permissions);
    // Waits for the desktop's settings program: kept off the main thread so the windows
    // never freeze on it.
    router.add("open_privacy_settings", Async, open_privacy_settings);
    router.add("terminal_spawn", Async, terminal_spawn);
    router.add("terminal_write", Async, with_term_handle(terminal::terminal_write));
    router.add("terminal_resize", Async, with_term_handle(terminal::terminal_resize));
    router.add("terminal_kill", Async, with_term_handle(terminal::terminal_kill));

    audio::register_audio_commands(app);
    stt::register_model_commands(app);
}

}  // namespace murmo::lib
