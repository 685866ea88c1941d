#pragma once
// Registering the three session hotkeys with the global-shortcut facility. Each hotkey's
// press and release become events for the front end, which decides what they mean.

#include <optional>
#include <string>

#include "config/types/app_config.hpp"
#include "framework/app.hpp"

namespace murmo::hotkey {

// Replaces the whole registration: every text is parsed first (an invalid one leaves the
// previous registration as it was), then every shortcut is unregistered and the set ones are
// registered in the order toggle, toggleTranslate, toggleChat, stopping at the first failure.
// The failure text, or nothing on success.
std::optional<std::string> do_register_hotkeys(framework::App& app, const config::HotkeyConfig& hotkeys);

}  // namespace murmo::hotkey
