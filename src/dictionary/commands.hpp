#pragma once
// Changes of the personal dictionary outside the settings page: words the judge learned
// are put in front of the list, and the Undo of the dictionary toast takes them out again.
// Both save the settings and tell every window with config:updated (null).

#include <expected>
#include <string>
#include <vector>

#include "config/types/history_records.hpp"
#include "dictionary/judge.hpp"
#include "framework/app.hpp"
#include "framework/command_context.hpp"

namespace murmo::state {
struct AppState;
}

namespace murmo::dictionary::commands {

// The payload of dictionary:auto-added: the new entries, each in the settings' written
// form of a dictionary word.
struct AutoAddedEvent {
    std::vector<config::DictionaryWord> words;
};

// {"words":[{"id":…,"text":…,"source":"auto",…,"frequency":0}]}, keys in declared order.
std::string to_json_text(const AutoAddedEvent& event);

// Prepends one entry per learned word (fresh id, source "auto", frequency 0) to the
// dictionary, saves the settings, then emits config:updated and dictionary:auto-added.
// Returns the new entries, or the settings update's failure text (and emits nothing).
std::expected<std::vector<config::DictionaryWord>, std::string> add_auto_words(
    framework::App& app, state::AppState& state, const std::vector<judge::LearnedWord>& learned);

// Removes the listed words that the judge added (others stay), saves, emits
// config:updated and marks the judge sample that learned exactly those words as undone.
// An empty list does nothing at all.
std::expected<void, std::string> inner_undo_auto_dictionary(framework::App& app, state::AppState& state,
                                                            const std::vector<std::string>& ids);

// Command undo_auto_dictionary {ids: [string]} -> null.
framework::CommandOutcome undo_auto_dictionary(framework::CommandContext& context);

}  // namespace murmo::dictionary::commands
