#pragma once
// The one grammar of global shortcut texts ("Alt+Period", "Ctrl+Shift+K", "RAlt"), shared by
// the X11 facility, the in-memory fake and the settings repair: tokens split at "+", blanks
// around each trimmed, compared without regard to case, other spellings through aliases.
// Every token before the last is a generic modifier; the last is a key, a sided modifier or
// a generic modifier (then that modifier key itself is the shortcut). The names come from
// the front end's key list (frontend/src/hotkey/keyNames.json), embedded at build time, so
// whatever the hotkey recorder writes parses here.

#include <expected>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace murmo::platform::global_shortcuts {

// Generic modifiers, as bits, in the order a description writes them.
enum Modifier : unsigned {
    kCtrl = 1u << 0,
    kAlt = 1u << 1,
    kShift = 1u << 2,
    kMeta = 1u << 3,  // the Super ("Windows") key
};

enum class KeyKind {
    Key,            // a main key: "K", ".", "F5", "Space"
    SidedModifier,  // one physical modifier key: "LCtrl", "RAlt"
    Modifier,       // either copy of a modifier key: "Alt" as the last token
};

struct Accelerator {
    unsigned modifiers = 0;
    std::string key;  // the key list's own spelling
    KeyKind kind = KeyKind::Key;

    // The canonical text: Ctrl, Alt, Shift, Meta in that order, then the key.
    std::string description() const;
    bool operator==(const Accelerator&) const = default;
};

// The accelerator, or the reason the text is not one.
std::expected<Accelerator, std::string> parse_accelerator(std::string_view text);

// The names of the key list, as they are spelled there.
struct KeyNames {
    std::vector<std::string> modifiers;
    std::vector<std::string> sided_modifiers;
    std::vector<std::string> keys;
    std::vector<std::pair<std::string, std::string>> aliases;  // alias, name
};
const KeyNames& key_names();

// Failure texts every facility uses alike.
inline constexpr std::string_view kAlreadyGrabbedText = "already grabbed by another application";
std::string already_registered_text(const Accelerator& accelerator);

}  // namespace murmo::platform::global_shortcuts
