#include "lib/command_table.hpp"

#include "lib/shell_commands.hpp"

namespace murmo::lib {

using framework::CommandMode;

void register_commands(framework::App& app) {
    auto& router = app.router();
    constexpr auto Main = CommandMode::Main;

    router.add("app_exit", Main, app_exit);
    router.add("app_is_ready", Main, app_is_ready);
    router.add("hide_floating", Main, hide_floating);
    router.add("floating_activate", Main, floating_activate);
    router.add("floating_deactivate", Main, floating_deactivate);
    router.add("show_floating_noactivate", Main, show_floating_noactivate);
}

}  // namespace murmo::lib
