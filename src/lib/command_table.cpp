/*
 * Binds the names the pages call to handlers and to the mode each handler runs in, and hands the
 * rows to the application's router. Many rows point straight at a function of another module.
 * Small adapters cover the functions that need more than the command context: they look up the
 * terminal handle, or add the permission gate, a status report or the settings opener.
 * command_rows builds the table afresh on each call, and register_commands moves its handlers into
 * the router before the event loop starts.
 */
#include "lib/command_table.hpp"

#include "audio/commands.hpp"
#include "auth/commands.hpp"
#include "config/commands/commands.hpp"
#include "config/secure/commands.hpp"
#include "data_collector/commands.hpp"
#include "dictionary/commands.hpp"
#include "feishu/app_data_dir.hpp"
#include "feishu/commands.hpp"
#include "framework/plugins/xdg_autostart.hpp"
#include "hotkey/commands.hpp"
#include "hotkey/suspension.hpp"
#include "lib/injection_seams.hpp"
#include "lib/shell_commands.hpp"
#include "permissions/commands.hpp"
#include "polish/commands.hpp"
#include "session/commands.hpp"
#include "platform/permissions/linux_permissions.hpp"
#include "state/app_state.hpp"
#include "terminal/commands.hpp"
#include "tools/commands.hpp"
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
    // The body is captured by copy, so the handler stays valid after with_term_handle has
    // returned. For a plain function such as terminal_write the copy is just its pointer.
    return [body](CommandContext& context) -> CommandOutcome {
        // The state is looked up on each call. The rows are built without an application at hand,
        // so there is no state to capture at that time.
        auto state = context.state<state::AppState>();
        // The lookup's own error becomes the command's error, and the body never runs without a
        // state.
        if (!state) return std::unexpected(state.error());
        // terminal_spawn passes the same field, so spawn, write, resize and kill share one handle
        // per application state.
        return body(context, (*state)->term_handle);
    };
}

// Spawning takes a third argument, the folder of managed programs, so it cannot go through
// with_term_handle, whose body is called with two.
CommandOutcome terminal_spawn(CommandContext& context) {
    auto state = context.state<state::AppState>();
    if (!state) return std::unexpected(state.error());
    // Stays empty when the data folder is not known. The spawn then goes ahead with nullopt
    // instead of failing the command.
    std::optional<std::filesystem::path> managed_bin;
    // Read at call time, since setup_hook hands the folder over only while the application starts.
    // A folder of /x/app gives /x/app/bin.
    if (auto dir = feishu::cli::app_data_dir()) managed_bin = *dir / "bin";
    return terminal::terminal_spawn(context, (*state)->term_handle, managed_bin);
}

CommandOutcome request_platform_permissions(CommandContext& context) {
    // The report is passed as a callback, so it is collected when the permission code asks for it
    // and shows the state at that moment, not the state before the request.
    return permissions::request_platform_permissions(context, permissions::process_permission_gate(),
                                                     [] { return status::to_json(status::collect_status()); });
}

// Uses the same gate and the same report as request_platform_permissions, so a session start and a
// permission request draw on one source. A change to one adapter usually belongs in the other too.
CommandOutcome start_session(CommandContext& context) {
    return session::start_session(context, permissions::process_permission_gate(),
                                  [] { return status::to_json(status::collect_status()); });
}

CommandOutcome open_privacy_settings(CommandContext& context) {
    // Made on the first call and reused by later ones. C++ guarantees that a local static is
    // initialised once even when threads race for it, which matters because this command is
    // registered as Async.
    static platform::permissions::DesktopSettingsOpener opener;
    return permissions::open_privacy_settings(context, opener);
}

}  // namespace

// A row holds a function, a function wrapped by with_term_handle, or the result of a call such as
// get_stt_models_command(), which makes its handler while the table is being built. The name must
// equal the string the page sends, letter for letter.
std::vector<CommandRow> command_rows() {
    // Main rows run on the main thread in the order the page sent them, so a handler that can wait
    // on a program, a file or the network belongs under Async, where it does not hold up the
    // windows.
    constexpr auto Main = CommandMode::Main;
    constexpr auto Async = CommandMode::Async;
    // The rows pass through an initializer list and are copied into the vector, so each handler
    // has to be copyable. A lambda with a move-only capture would not fit here.
    return {
        // The shell's own commands.
        {"app_exit", Main, app_exit},
        {"app_is_ready", Main, app_is_ready},
        {"get_default_polish_prompt", Main, polish::get_default_polish_prompt},
        {"hide_floating", Main, hide_floating},
        {"floating_activate", Main, floating_activate},
        {"floating_deactivate", Main, floating_deactivate},
        {"show_floating_noactivate", Main, show_floating_noactivate},
        // Settings, secrets and status.
        {"get_config", Async, config::commands::get_config},
        {"update_config", Async, config::commands::update_config},
        {"append_history_record", Async, config::commands::append_history_record},
        {"export_dictionary", Async, config::commands::export_dictionary},
        {"get_api_key", Async, config::secure::commands::get_api_key},
        {"set_api_key", Async, config::secure::commands::set_api_key},
        {"get_app_status", Async, status::get_app_status},
        // Start at login, permissions, terminal.
        {"get_autostart", Async, framework::get_autostart},
        {"set_autostart", Async, framework::set_autostart},
        {"request_platform_permissions", Async, request_platform_permissions},
        // Waits for the desktop's settings program: kept off the main thread so the windows
        // never freeze on it.
        {"open_privacy_settings", Async, open_privacy_settings},
        {"terminal_spawn", Async, terminal_spawn},
        {"terminal_write", Async, with_term_handle(terminal::terminal_write)},
        {"terminal_resize", Async, with_term_handle(terminal::terminal_resize)},
        {"terminal_kill", Async, with_term_handle(terminal::terminal_kill)},
        // Speech capture and recognition.
        {"list_audio_devices", Async, audio::list_audio_devices},
        {"set_audio_device", Async, audio::set_audio_device},
        {"get_stt_models", Async, stt::get_stt_models_command()},
        {"download_stt_model", Async, stt::download_stt_model_command()},
        {"delete_stt_model", Async, stt::delete_stt_model_command()},
        {"get_vad_status", Async, stt::get_vad_status_command()},
        {"open_models_dir", Async, stt::open_models_dir_command()},
        // Language model and assistant tools.
        {"polish_text", Async, polish::polish_text},
        {"tool_confirm_response", Async, tools::commands::tool_confirm_response},
        {"abort_tool_execution", Async, tools::commands::abort_tool_execution},
        // Dictation session and its hotkeys.
        {"start_session", Async, start_session},
        {"cancel_session", Async, session::cancel_session},
        {"stop_session", Async, session::stop_session},
        {"trigger_chat_mode", Async, session::trigger_chat_mode},
        {"send_chat_message", Async, session::send_chat_message},
        {"clear_chat_history", Async, session::clear_chat_history},
        {"register_hotkeys", Async, hotkey::register_hotkeys},
        {"update_hotkeys", Async, hotkey::update_hotkeys},
        // On the main thread, in the order the page sent them: a pause asked for by the next
        // recorder must never be overtaken by the end of the last one.
        {"suspend_hotkeys", Main, hotkey::suspend_hotkeys},
        {"resume_hotkeys", Main, hotkey::resume_hotkeys},
        // Account sign-in, status and refresh.
        {"auth_login", Async, auth::commands::auth_login},
        {"auth_get_status", Async, auth::commands::auth_get_status},
        {"auth_logout", Async, auth::commands::auth_logout},
        {"auth_login_feishu", Async, auth::commands::auth_login_feishu},
        {"auth_feishu_available", Async, auth::commands::auth_feishu_available},
        {"auth_refresh_if_needed", Async, auth::commands::auth_refresh_if_needed},
        // Collected records and cloud sync.
        {"get_collection_stats", Async, data_collector::commands::get_collection_stats},
        {"export_collected_data", Async, data_collector::commands::export_collected_data},
        {"clear_collected_data", Async, data_collector::commands::clear_collected_data},
        {"sync_collected_data", Async, data_collector::commands::sync_collected_data},
        // Text injection.
        {"inject_text", Async, inject_text_command()},
        // The words the judge learned, taken back.
        {"undo_auto_dictionary", Async, dictionary::commands::undo_auto_dictionary},
        // Feishu. The five that run lark-cli straight for the page wait for it on the
        // blocking pool, not on the main thread: a slow tool must not freeze the windows.
        {"feishu_check_cli", Async, feishu::commands::feishu_check_cli},
        {"feishu_list_chats", Async, feishu::commands::feishu_list_chats},
        {"feishu_send_reply", Async, feishu::commands::feishu_send_reply},
        {"feishu_auth_status", Async, feishu::commands::feishu_auth_status},
        {"feishu_search_contacts", Async, feishu::commands::feishu_search_contacts},
        {"feishu_open_window", Async, feishu::commands::feishu_open_window},
        {"feishu_fetch_inbox", Async, feishu::commands::feishu_fetch_inbox},
        {"feishu_fetch_messages", Async, feishu::commands::feishu_fetch_messages},
        {"feishu_generate_reply", Async, feishu::commands::feishu_generate_reply},
        {"feishu_start_watcher", Async, feishu::commands::feishu_start_watcher},
        {"feishu_stop_watcher", Async, feishu::commands::feishu_stop_watcher},
        {"feishu_lark_cli_status", Async, feishu::commands::feishu_lark_cli_status},
        {"feishu_install_lark_cli", Async, feishu::commands::feishu_install_lark_cli},
        {"feishu_uninstall_lark_cli", Async, feishu::commands::feishu_uninstall_lark_cli},
    };
}

// run_with calls this before it starts the loop, so the router is already filled when the first
// page call arrives.
void register_commands(framework::App& app) {
    // The temporary vector lives until the loop ends. The non-const reference lets each handler be
    // moved out of its row, which is fine because the table is thrown away afterwards.
    for (auto& row : command_rows()) app.router().add(row.name, row.mode, std::move(row.handler));
}

}  // namespace murmo::lib
