#pragma once
// The settings document: every setting of the system together with the user's history,
// dictionary, statistics, profile, Feishu contacts and non-secret sign-in details. Every
// section is always present in memory; copying the record copies everything (deep copy).

#include "config/types/history_records.hpp"
#include "config/types/preference_sections.hpp"
#include "config/types/profile_sections.hpp"
#include "config/types/service_sections.hpp"

namespace murmo::config {
inline namespace types {

struct AppConfig {
    GeneralConfig general;
    HotkeyConfig hotkey;
    AudioDeviceConfig audio;
    SttSettingsConfig stt;
    PolishSettingsConfig polish;
    AiProviderConfig ai;
    VolcAsrConfig volc_asr;
    DictionaryConfig dictionary;
    HistoryConfig history;
    TranslationConfig translation;
    StatsConfig stats;
    UserProfileConfig profile;
    FeishuConfig feishu;
    AuthConfig auth;

    // The document used when there is no settings file or it cannot be read.
    static AppConfig defaults() { return {}; }

    bool operator==(const AppConfig&) const = default;
};

}  // namespace types
}  // namespace murmo::config
