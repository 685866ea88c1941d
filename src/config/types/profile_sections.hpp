#pragma once
// What the user tells the system about themselves, the Feishu contact profiles and the
// usage counters kept by the front end.

#include <cstdint>
#include <string>
#include <vector>

namespace murmo::config {
inline namespace types {

struct UserProfileConfig {
    std::string occupation;
    std::vector<std::string> interests;
    std::string bio;

    bool operator==(const UserProfileConfig&) const = default;
};

// The relation and tone a contact gets when the stored profile leaves them out.
std::string default_relationship();
std::string default_tone();

struct ContactProfile {
    std::string chat_id;
    std::string display_name;
    std::string relationship = "colleague";
    std::string tone = "formal";

    bool operator==(const ContactProfile&) const = default;
};

struct FeishuConfig {
    bool enabled = false;
    std::string app_id;
    std::vector<ContactProfile> contacts;

    bool operator==(const FeishuConfig&) const = default;
};

struct StatsConfig {
    std::uint64_t total_chars_raw = 0;
    double total_dictation_seconds = 0.0;
    std::uint64_t total_sessions = 0;
    std::uint64_t total_judge_calls = 0;
    std::uint64_t total_words_learned = 0;
    std::uint64_t total_words_undone = 0;
    std::uint64_t total_corrections = 0;

    bool operator==(const StatsConfig&) const = default;
};

}  // namespace types
}  // namespace murmo::config
