#pragma once
// Start at login on a freedesktop desktop: an autostart entry
// $XDG_CONFIG_HOME/autostart/<identifier>.desktop (by default under ~/.config) that starts
// the executable without arguments. Also the two commands that switch it.

#include <filesystem>
#include <optional>
#include <string>

#include "framework/command_context.hpp"
#include "framework/plugins/plugins.hpp"

namespace murmo::framework {

class XdgAutostart : public AutostartPlugin {
public:
    XdgAutostart(std::string identifier, std::string app_name, std::filesystem::path executable);

    // The entry exists and is not marked hidden or disabled.
    PluginResult<bool> is_enabled() override;
    // Writes the entry (replacing any earlier one) through a temporary file and a rename.
    PluginResult<void> enable() override;
    // Removes the entry; an absent entry is already disabled.
    PluginResult<void> disable() override;

    // Where the entry lives for the current environment.
    PluginResult<std::filesystem::path> entry_path() const;

private:
    std::string identifier_;
    std::string app_name_;
    std::filesystem::path executable_;
};

// The entry's content.
std::string autostart_entry_text(const std::string& app_name, const std::filesystem::path& executable);
// The Exec value that runs exactly this file: quoted, with the desktop-entry escapes.
std::string exec_value_for(const std::filesystem::path& executable);
// The file that starts the program running as `running`: the launcher beside the program
// (which only the launcher starts), any other executable itself.
std::filesystem::path started_as(const std::filesystem::path& running);
// The file that starts the running program, as the autostart entry must name it.
std::optional<std::filesystem::path> current_executable();

// Answers whether the login item is enabled.
CommandOutcome get_autostart(CommandContext& context);
// Argument `enabled` (boolean): switches the login item; answers null.
CommandOutcome set_autostart(CommandContext& context);

}  // namespace murmo::framework
