#include "lib/injection_seams.hpp"

#include "base/logging.hpp"

namespace murmo::lib {

namespace {

constexpr const char* kTarget = "murmo_lib::injection::commands";

}  // namespace

injection::commands::SessionCancel session_cancel_hook() {
    return [](framework::App&, const std::shared_ptr<state::AppState>&) -> VoidResult {
        log::debug(kTarget, "no dictation session to return to idle");
        return {};
    };
}

injection::commands::MonitorSpawn monitor_spawn_hook() {
    return [](framework::App&, const std::string& text, std::uint64_t generation) {
        log::debug(kTarget, "no correction monitor to start (generation {}, text_len={})", generation, text.size());
    };
}

framework::CommandHandler inject_text_command() {
    return [steps = injection::commands::desktop_steps(session_cancel_hook(), monitor_spawn_hook())](
               framework::CommandContext& context) { return injection::commands::inject_text(context, steps); };
}

}  // namespace murmo::lib
