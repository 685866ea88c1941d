#pragma once

#include <optional>
#include <string>

#include "config/types/app_config.hpp"
#include "framework/app.hpp"

namespace murmo::hotkey {

// Registers the global hotkeys of the section; a failure text when one cannot be used.
// The dictation session module gives it its body; until then no hotkey is registered.
std::optional<std::string> do_register_hotkeys(framework::App& app, const config::HotkeyConfig& hotkeys);

}  // namespace murmo::hotkey
