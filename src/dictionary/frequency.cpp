/*
 * Matches dictionary words against a transcript by id, then raises the use count of the matched
 * entries in place.
 */
#include "dictionary/frequency.hpp"

#include <limits>
#include <set>

#include "base/unicode_text.hpp"

namespace murmo::dictionary::frequency {

std::vector<std::string> count_hits(std::string_view transcript, const std::vector<config::DictionaryWord>& words) {
    // The transcript is lowered once, outside the loop, while each word is lowered on its own, so
    // "GitHub" matches "github".
    const std::string haystack = base::to_lower(transcript);
    std::vector<std::string> hits;
    for (const auto& word : words) {
        if (word.text.empty()) continue;
        if (haystack.find(base::to_lower(word.text)) != std::string::npos) hits.push_back(word.id);
    }
    return hits;
}

bool increment_frequencies(std::vector<config::DictionaryWord>& words, const std::vector<std::string>& hits) {
    // A set collapses repeated hits, so {"a", "a"} still adds 1 to that entry.
    const std::set<std::string, std::less<>> hit_ids(hits.begin(), hits.end());
    bool changed = false;
    for (auto& word : words) {
        if (!hit_ids.contains(word.id)) continue;
        // A count at its ceiling stays there rather than falling back to zero.
        if (word.frequency == std::numeric_limits<std::uint32_t>::max()) continue;
        ++word.frequency;
        changed = true;
    }
    return changed;
}

}  // namespace murmo::dictionary::frequency
