/*
 * Replaces each hotkey text that the accelerator parser rejects with the default for its field and
 * records what changed. validate_and_fix() works on a copy, so the caller's section stays
 * untouched, and to_json() turns the records into the answer of the hotkey commands.
 */
#include "hotkey/migration.hpp"

#include "platform/global_shortcuts/accelerator.hpp"

namespace murmo::hotkey {

namespace {

bool parses(const std::string& text) { return platform::global_shortcuts::parse_accelerator(text).has_value(); }

void repair(std::string& value, const std::string& fallback, const char* field, std::vector<HotkeyMigration>& out) {
    if (parses(value)) return;
    // Recorded before the assignment, while `value` still holds the old text.
    out.push_back({field, value, fallback});
    value = fallback;
}

}  // namespace

std::pair<config::HotkeyConfig, std::vector<HotkeyMigration>> validate_and_fix(const config::HotkeyConfig& hotkeys) {
    const auto defaults = config::HotkeyConfig::defaults();
    config::HotkeyConfig fixed = hotkeys;
    std::vector<HotkeyMigration> migrations;
    repair(fixed.toggle, defaults.toggle, "toggle", migrations);
    // An empty text here means no hotkey and stays empty, without a repair; `toggle` above has no
    // such exemption.
    if (!fixed.toggle_translate.empty()) {
        repair(fixed.toggle_translate, defaults.toggle_translate, "toggleTranslate", migrations);
    }
    if (!fixed.toggle_chat.empty()) repair(fixed.toggle_chat, defaults.toggle_chat, "toggleChat", migrations);
    return {std::move(fixed), std::move(migrations)};
}

OrderedJson to_json(const std::vector<HotkeyMigration>& migrations) {
    // Starting from an array makes an empty list of repairs come out as [] rather than null.
    OrderedJson list = OrderedJson::array();
    for (const auto& migration : migrations) {
        OrderedJson item;
        item["field"] = migration.field;
        item["oldValue"] = migration.old_value;
        item["newValue"] = migration.new_value;
        list.push_back(std::move(item));
    }
    return list;
}

}  // namespace murmo::hotkey
