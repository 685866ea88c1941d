#pragma once
// The hotkey commands: `register_hotkeys` (once the front end has loaded the settings) and
// `update_hotkeys` (after every change of the section) behave alike. Both repair texts the
// shortcut grammar cannot read, save and announce a repair, then register the hotkeys.

#include <expected>
#include <string>
#include <vector>

#include "config/types/app_config.hpp"
#include "framework/command_context.hpp"
#include "hotkey/migration.hpp"
#include "state/app_state.hpp"

namespace murmo::hotkey {

// The repairs made, or the failure text (a failed save registers nothing).
std::expected<std::vector<HotkeyMigration>, std::string> register_with_migration(framework::App& app,
                                                                                 state::AppState& state,
                                                                                 const config::HotkeyConfig& hotkeys);

// Argument `config`: the hotkey section (`toggle` required, the other two empty when absent).
framework::CommandOutcome register_hotkeys(framework::CommandContext& context);
framework::CommandOutcome update_hotkeys(framework::CommandContext& context);

}  // namespace murmo::hotkey
