#pragma once
// Repairing stored hotkeys that the global-shortcut grammar cannot read: each such field
// goes back to its default, and the repair is listed for the front end's notice.

#include <string>
#include <utility>
#include <vector>

#include "config/types/app_config.hpp"
#include "framework/json.hpp"

namespace murmo::hotkey {

struct HotkeyMigration {
    std::string field;  // "toggle", "toggleTranslate" or "toggleChat"
    std::string old_value;
    std::string new_value;
    bool operator==(const HotkeyMigration&) const = default;
};

// The repaired section and what was repaired, in the order toggle, toggleTranslate,
// toggleChat. `toggle` is always checked (an empty one is repaired); the other two only when
// they are set. No side effects.
std::pair<config::HotkeyConfig, std::vector<HotkeyMigration>> validate_and_fix(const config::HotkeyConfig& hotkeys);

// [{"field", "oldValue", "newValue"}], keys in that order.
OrderedJson to_json(const std::vector<HotkeyMigration>& migrations);

}  // namespace murmo::hotkey
