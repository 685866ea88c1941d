#pragma once
// Which dictionary words a finished transcript contains, and their use counts. The
// dictation session calls both after each dictation and saves the settings itself.

#include <string>
#include <string_view>
#include <vector>

#include "config/types/history_records.hpp"

namespace murmo::dictionary::frequency {

// The ids of the words whose text occurs in the transcript, compared lower-cased as plain
// substrings ("ai" is found inside "said"), once each, in dictionary order. A word with an
// empty text never matches.
std::vector<std::string> count_hits(std::string_view transcript, const std::vector<config::DictionaryWord>& words);

// Adds 1 to the frequency of every word whose id is among the hits (a repeated hit counts
// once); true when any word changed.
bool increment_frequencies(std::vector<config::DictionaryWord>& words, const std::vector<std::string>& hits);

}  // namespace murmo::dictionary::frequency
