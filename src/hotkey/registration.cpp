/*
 * Turns the configured hotkey texts into registered shortcuts, and their presses and releases into
 * events. do_register_hotkeys goes over the set texts twice: check only parses, add registers, and
 * the old set is dropped between the two passes. Both helpers answer nullopt for success or a
 * failure text, which is handed straight up to the caller. A HotkeyRole carries what differs
 * between the hotkeys, so a single handler factory serves them all.
 */
#include "hotkey/registration.hpp"

#include <fmt/format.h>

#include "base/logging.hpp"
#include "base/text.hpp"

namespace murmo::hotkey {

namespace {

constexpr const char* kTarget = "murmo_lib::hotkey::commands";

using framework::GlobalShortcutsPlugin;
using framework::ShortcutState;

// One hotkey: its name in failure texts, in log lines and its two events.
struct HotkeyRole {
    const char* name;      // "toggle_translate"
    const char* log_name;  // "Toggle-translate"
    const char* pressed;
    const char* released;
};

constexpr HotkeyRole kToggle{"toggle", "Toggle", "hotkey:toggle_pressed", "hotkey:toggle_released"};
constexpr HotkeyRole kTranslate{"toggle_translate", "Toggle-translate", "hotkey:toggle_translate_pressed",
                                "hotkey:toggle_translate_released"};
constexpr HotkeyRole kChat{"toggle_chat", "Toggle-chat", "hotkey:toggle_chat_pressed", "hotkey:toggle_chat_released"};

// The handler only logs and emits; it keeps the application handle and nothing else.
GlobalShortcutsPlugin::Handler make_handler(framework::App& app, HotkeyRole role) {
    // The role is copied into the handler and its pointers refer to string literals, so it stays
    // valid after registration returns. The application is held by reference and must outlive the
    // registered shortcut.
    return [&app, role](const std::string& shortcut, ShortcutState state) {
        const bool pressed = state == ShortcutState::Pressed;
        log::debug(kTarget, "{} shortcut {} {}", role.log_name, base::debug_quoted(shortcut),
                   pressed ? "pressed" : "released");
        app.emit(pressed ? role.pressed : role.released, nullptr);
    };
}

std::optional<std::string> check(const GlobalShortcutsPlugin& shortcuts, const std::string& text, HotkeyRole role) {
    auto parsed = shortcuts.parse(text);
    if (parsed) return std::nullopt;
    return fmt::format("Invalid {} shortcut '{}': {}", role.name, text, parsed.error());
}

std::optional<std::string> add(framework::App& app, GlobalShortcutsPlugin& shortcuts, const std::string& text,
                               HotkeyRole role) {
    auto registered = shortcuts.register_shortcut(text, make_handler(app, role));
    if (registered) return std::nullopt;
    return fmt::format("Failed to register {} shortcut: {}", role.name, registered.error());
}

}  // namespace

std::optional<std::string> do_register_hotkeys(framework::App& app, const config::HotkeyConfig& hotkeys) {
    auto shortcuts = app.plugins().global_shortcuts;
    if (!shortcuts) return std::string("the global shortcut facility is not installed");
    // An empty text means "not set" for these two. The toggle has no such test: an empty one goes
    // to the parser like any other text.
    const bool translate = !hotkeys.toggle_translate.empty();
    const bool chat = !hotkeys.toggle_chat.empty();

    // All parsing comes before the first change, so a typing error in the last text cannot cost
    // the user the shortcuts that work now.
    if (auto invalid = check(*shortcuts, hotkeys.toggle, kToggle)) return invalid;
    if (translate) {
        if (auto invalid = check(*shortcuts, hotkeys.toggle_translate, kTranslate)) return invalid;
    }
    if (chat) {
        if (auto invalid = check(*shortcuts, hotkeys.toggle_chat, kChat)) return invalid;
    }

    // From here on the previous set is no longer kept. If translate then fails to register, toggle
    // stays registered and chat is not tried.
    if (auto cleared = shortcuts->unregister_all(); !cleared) {
        return fmt::format("Failed to unregister shortcuts: {}", cleared.error());
    }
    if (auto failed = add(app, *shortcuts, hotkeys.toggle, kToggle)) return failed;
    if (translate) {
        if (auto failed = add(app, *shortcuts, hotkeys.toggle_translate, kTranslate)) return failed;
    }
    if (chat) {
        if (auto failed = add(app, *shortcuts, hotkeys.toggle_chat, kChat)) return failed;
    }
    log::info(kTarget, "Hotkeys registered: toggle={}, toggle_translate={}, toggle_chat={}", hotkeys.toggle,
              base::debug_quoted(hotkeys.toggle_translate), base::debug_quoted(hotkeys.toggle_chat));
    return std::nullopt;
}

}  // namespace murmo::hotkey
