/*
 * Adds learned words to the stored dictionary and takes them out again by id. Both changes build a
 * complete new word list under the settings lock, save it as a patch and emit events only after
 * the lock is released. An undo also passes the texts of the removed words to the collector, which
 * looks for the judge sample that accepted them. If saving fails, the error text is returned and
 * neither events nor the undo mark follow.
 */
#include "dictionary/commands.hpp"

#include <set>

#include "base/logging.hpp"
#include "base/uuid.hpp"
#include "config/commands/commands.hpp"
#include "config/types/document_io.hpp"
#include "state/app_state.hpp"

namespace murmo::dictionary::commands {

namespace {

constexpr const char* kTarget = "murmo_lib::dictionary::commands";
constexpr const char* kAutoSource = "auto";

// The source set here is what later lets an undo tell this entry from the others; the fresh id is
// what the undo names it by.
config::DictionaryWord new_auto_entry(const judge::LearnedWord& learned) {
    config::DictionaryWord entry;
    entry.id = base::new_uuid_v4();
    entry.text = learned.word;
    entry.source = kAutoSource;
    entry.description = learned.description;
    entry.frequency = 0;
    return entry;
}

// {"dictionary": {"words": [...]}}: the list replaces the stored one as a whole.
Json words_patch(const std::vector<config::DictionaryWord>& words) {
    // Starts as an explicit array so that an empty list is written as [] and not as null, which
    // matters when an undo removes the last word.
    Json list = Json::array();
    for (const auto& word : words) list.push_back(config::to_value(word));
    return Json{{"dictionary", Json{{"words", std::move(list)}}}};
}

}  // namespace

std::string to_json_text(const AutoAddedEvent& event) {
    std::string out = "{\"words\":[";
    for (std::size_t i = 0; i < event.words.size(); ++i) {
        if (i > 0) out += ',';
        out += config::to_compact_text(event.words[i]);
    }
    out += "]}";
    return out;
}

std::expected<std::vector<config::DictionaryWord>, std::string> add_auto_words(
    framework::App& app, state::AppState& state, const std::vector<judge::LearnedWord>& learned) {
    if (learned.empty()) return std::vector<config::DictionaryWord>{};
    std::vector<config::DictionaryWord> added;
    {
        // Held from reading the current list through the save, so no other settings
        // change can fall between the two.
        auto settings = state.config->lock();
        added.reserve(learned.size());
        for (const auto& word : learned) added.push_back(new_auto_entry(word));
        // A copy, because `added` is still needed for the event and the return value. Learned x, y
        // and stored a give x, y, a; nothing is compared with the stored words, so a repeated text
        // becomes a second entry.
        std::vector<config::DictionaryWord> words = added;
        words.insert(words.end(), settings->dictionary.words.begin(), settings->dictionary.words.end());
        auto updated = config::commands::inner_update_and_persist_config(state.app_data_dir, *settings, words_patch(words));
        if (!updated) return std::unexpected(std::move(updated.error()));
    }
    // Emitted outside the block above, so no handler runs while the settings lock is held.
    app.emit("config:updated", nullptr);
    app.emit("dictionary:auto-added", framework::Payload::from_text(to_json_text(AutoAddedEvent{added})));
    return added;
}

std::expected<void, std::string> inner_undo_auto_dictionary(framework::App& app, state::AppState& state,
                                                            const std::vector<std::string>& ids) {
    if (ids.empty()) return {};
    std::vector<std::string> removed;
    {
        auto settings = state.config->lock();
        const std::set<std::string, std::less<>> wanted(ids.begin(), ids.end());
        std::vector<config::DictionaryWord> kept;
        for (const auto& word : settings->dictionary.words) {
            // Both conditions must hold: an id that belongs to a word from another source is kept,
            // and an unknown id is ignored.
            if (word.source == kAutoSource && wanted.contains(word.id)) {
                // Texts are gathered instead of ids because judge samples list accepted words, not
                // dictionary ids.
                removed.push_back(word.text);
            } else {
                kept.push_back(word);
            }
        }
        // Saved even when no id matched; the list is then the same as before and config:updated
        // still goes out.
        auto updated = config::commands::inner_update_and_persist_config(state.app_data_dir, *settings, words_patch(kept));
        if (!updated) return std::unexpected(std::move(updated.error()));
    }
    app.emit("config:updated", nullptr);
    if (!removed.empty()) {
        // The match is on the whole set: if a sample accepted a and b and only a is removed here,
        // it stays unmarked. A failure is only logged, since the dictionary change is already
        // saved and announced.
        if (auto marked = state.data_dir->mark_undo(removed); !marked) {
            log::warn(kTarget, "data_collector mark_undo failed: {}", marked.error());
        }
    }
    return {};
}

framework::CommandOutcome undo_auto_dictionary(framework::CommandContext& context) {
    auto ids = context.args().string_list("ids");
    if (!ids) return std::unexpected(ids.error());
    auto state = context.state<state::AppState>();
    if (!state) return std::unexpected(state.error());
    // The first dereference opens the result, the second reaches the state it points to.
    auto undone = inner_undo_auto_dictionary(context.app(), **state, *ids);
    if (!undone) return std::unexpected(framework::CommandError(std::move(undone.error())));
    return Json(nullptr);
}

}  // namespace murmo::dictionary::commands
