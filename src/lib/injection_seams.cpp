/*
 * Wraps the session's cancel and the correction monitor as callbacks and gives them to the text
 * insertion command.
 */
#include "lib/injection_seams.hpp"

#include "injection/monitor.hpp"
#include "session/commands.hpp"

namespace murmo::lib {

injection::commands::SessionCancel session_cancel_hook() {
    return [](framework::App& app, const std::shared_ptr<state::AppState>& state) -> VoidResult {
        return session::cancel(app, state);
    };
}

injection::commands::MonitorSpawn monitor_spawn_hook() {
    return [](framework::App& app, const std::string& text, std::uint64_t generation) {
        injection::monitor::spawn(app, text, generation);
    };
}

framework::CommandHandler inject_text_command() {
    // The steps are built once, when the command table is made, and the handler keeps them for all
    // its later calls.
    return [steps = injection::commands::desktop_steps(session_cancel_hook(), monitor_spawn_hook())](
               framework::CommandContext& context) { return injection::commands::inject_text(context, steps); };
}

}  // namespace murmo::lib
