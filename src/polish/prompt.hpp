#pragma once
// The fixed texts sent to the language model as system prompts, and the small pure
// functions that assemble them. Nothing here does I/O or fails.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/types/app_config.hpp"

namespace murmo::polish::prompt {

// The built-in post-processing prompt (43 lines, each ending in a line break).
extern const std::string_view DEFAULT_POLISH_PROMPT;
// The plain streamed chat's system prompt.
extern const std::string_view CHAT_SYSTEM_PROMPT;
// The system prompt of the chat with tools (19 lines, no final line break).
extern const std::string_view TOOL_CHAT_SYSTEM_PROMPT;

// A word written with this mark directly before it is a frequent one (frequency 5 or more);
// the hotword section's last rule refers to it.
inline constexpr std::string_view FREQUENCY_MARK = "⚡";

// The custom prompt when it holds more than white space (kept exactly as passed), else the
// built-in one; followed by the hotword section when entries are given.
std::string build_polish_prompt(std::string_view custom_prompt, const std::vector<std::string>& entries);

// The translator prompt for a language code such as "en-US"; unknown codes are used as the
// language name itself.
std::string build_translation_prompt(std::string_view target_language);
// "English" for "en" or "en-US"; the code itself when it is not in the table.
std::string language_name(std::string_view code);

// The user-profile section, or none when the profile has neither occupation nor interests.
std::optional<std::string> build_profile_hint(const config::UserProfileConfig& profile);

// One dictionary entry as the prompts list it: the text, or "text（description）".
std::string format_dictionary_entry(const config::DictionaryWord& word);

}  // namespace murmo::polish::prompt
