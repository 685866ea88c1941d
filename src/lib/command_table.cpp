#include "lib/command_table.hpp"

#include "config/commands/commands.hpp"
#include "config/secure/commands.hpp"
#include "lib/shell_commands.hpp"
#include "status/status.hpp"

namespace murmo::lib {

using framework::CommandMode;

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
}

}  // namespace murmo::lib
