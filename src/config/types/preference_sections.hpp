#pragma once
// The six preference sections of the settings document: general behaviour, hotkeys,
// audio input, speech recognition, polishing and translation. Member initialisers hold
// the values of the default document.

#include <optional>
#include <string>

namespace murmo::config {
inline namespace types {

// What the main window's close control does once the user has chosen.
enum class CloseAction { Quit, Minimize };

struct GeneralConfig {
    std::string language = "zh-CN";
    bool auto_start = false;
    bool minimize_to_tray = true;
    bool onboarding_completed = false;
    std::optional<CloseAction> close_action;  // none: ask on every close
    bool cloud_sync_enabled = false;

    bool operator==(const GeneralConfig&) const = default;
};

struct HotkeyConfig {
    std::string toggle = "Alt+Period";
    std::string toggle_translate = "Alt+Slash";  // empty: no translation hotkey
    std::string toggle_chat = "Alt+Space";       // empty: no chat hotkey

    // The accelerators of a fresh install; also what a broken accelerator is replaced with.
    static HotkeyConfig defaults() { return {}; }

    bool operator==(const HotkeyConfig&) const = default;
};

struct AudioDeviceConfig {
    std::optional<std::string> device_id;  // none: the system's default input device

    bool operator==(const AudioDeviceConfig&) const = default;
};

// The recogniser taken when a stored `stt` section has no provider.
std::string default_stt_provider();

struct SttSettingsConfig {
    std::string model_id = "sensevoice-small";
    std::string language = "zh-CN";
    std::string provider = "volc";

    bool operator==(const SttSettingsConfig&) const = default;
};

struct PolishSettingsConfig {
    bool enabled = true;
    bool enable_punctuation = true;
    bool enable_formatting = true;
    bool enable_filler_removal = true;
    std::string custom_prompt;

    bool operator==(const PolishSettingsConfig&) const = default;
};

struct TranslationConfig {
    bool enabled = false;
    std::string target_language = "en-US";

    static TranslationConfig defaults() { return {}; }

    bool operator==(const TranslationConfig&) const = default;
};

}  // namespace types
}  // namespace murmo::config
