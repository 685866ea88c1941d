/*
 * Turns the key name of an accelerator into X11 keysyms by trying four forms in order: a single
 * character, an F number, a numpad digit, then a fixed table of names. The first three are
 * computed from the text, so the table holds only the remaining names. The code never talks to the
 * display and keeps no state but that constant table, which is built on first use.
 */
#include "platform/global_shortcuts/x11_keys.hpp"

#include <X11/XF86keysym.h>
#include <X11/keysym.h>

#include <cctype>
#include <map>
#include <string>

namespace murmo::platform::global_shortcuts {

namespace {

using KeySyms = std::vector<unsigned long>;

// Names are matched exactly, case included. An entry with two keysyms makes the lookup return
// both, so a caller has to handle more than one result.
const std::map<std::string, KeySyms, std::less<>>& named_keysyms() {
    static const std::map<std::string, KeySyms, std::less<>> table = {
        {"Space", {XK_space}},
        {"Enter", {XK_Return}},
        {"Tab", {XK_Tab}},
        {"Escape", {XK_Escape}},
        {"Backspace", {XK_BackSpace}},
        {"Delete", {XK_Delete}},
        {"Insert", {XK_Insert}},
        {"Home", {XK_Home}},
        {"End", {XK_End}},
        {"PageUp", {XK_Prior}},
        {"PageDown", {XK_Next}},
        {"Up", {XK_Up}},
        {"Down", {XK_Down}},
        {"Left", {XK_Left}},
        {"Right", {XK_Right}},
        {"CapsLock", {XK_Caps_Lock}},
        {"NumLock", {XK_Num_Lock}},
        {"ScrollLock", {XK_Scroll_Lock}},
        {"PrintScreen", {XK_Print}},
        {"Pause", {XK_Pause}},
        {"NumpadAdd", {XK_KP_Add}},
        {"NumpadSubtract", {XK_KP_Subtract}},
        {"NumpadMultiply", {XK_KP_Multiply}},
        {"NumpadDivide", {XK_KP_Divide}},
        {"NumpadDecimal", {XK_KP_Decimal}},
        {"NumpadEnter", {XK_KP_Enter}},
        {"AudioVolumeUp", {XF86XK_AudioRaiseVolume}},
        {"AudioVolumeDown", {XF86XK_AudioLowerVolume}},
        {"AudioVolumeMute", {XF86XK_AudioMute}},
        {"MediaPlayPause", {XF86XK_AudioPlay}},
        {"MediaStop", {XF86XK_AudioStop}},
        {"MediaTrackNext", {XF86XK_AudioNext}},
        {"MediaTrackPrevious", {XF86XK_AudioPrev}},
        // Modifier keys: one side, or either side for the generic name. Meta is the Super
        // ("Windows") key.
        {"LCtrl", {XK_Control_L}},
        {"RCtrl", {XK_Control_R}},
        {"LAlt", {XK_Alt_L}},
        {"RAlt", {XK_Alt_R}},
        {"LShift", {XK_Shift_L}},
        {"RShift", {XK_Shift_R}},
        {"LMeta", {XK_Super_L}},
        {"RMeta", {XK_Super_R}},
        {"Ctrl", {XK_Control_L, XK_Control_R}},
        {"Alt", {XK_Alt_L, XK_Alt_R}},
        {"Shift", {XK_Shift_L, XK_Shift_R}},
        {"Meta", {XK_Super_L, XK_Super_R}},
    };
    return table;
}

}  // namespace

std::vector<unsigned long> x11_keysyms(const Accelerator& accelerator) {
    const std::string& key = accelerator.key;
    if (key.size() == 1) {
        // Printable ASCII keysyms are the characters themselves; letters are named by their
        // lower-case keysym, the one at the key's first level.
        auto c = static_cast<unsigned char>(key[0]);
        // Space (0x20) and everything outside visible ASCII give an empty result; the space bar is
        // reached by its name in the table. "A" becomes 0x61, while "?" stays 0x3f.
        if (c < 0x21 || c > 0x7e) return {};
        return {static_cast<unsigned long>(std::tolower(c))};
    }
    if (key.size() >= 2 && key.size() <= 3 && key[0] == 'F' && std::isdigit(static_cast<unsigned char>(key[1]))) {
        int number = std::stoi(key.substr(1));
        // The function keysyms are consecutive, so "F5" is XK_F1 + 4; "F0" and "F36" are out of
        // range and give nothing.
        if (number >= 1 && number <= 35) return {static_cast<unsigned long>(XK_F1 + number - 1)};
        return {};
    }
    // The length of 7 admits one digit and leaves names such as "NumpadAdd" to the table;
    // "Numpad7" gives XK_KP_0 + 7.
    if (key.size() == 7 && key.starts_with("Numpad") && std::isdigit(static_cast<unsigned char>(key[6]))) {
        return {static_cast<unsigned long>(XK_KP_0 + (key[6] - '0'))};
    }
    auto found = named_keysyms().find(key);
    if (found == named_keysyms().end()) return {};
    return found->second;
}

}  // namespace murmo::platform::global_shortcuts
