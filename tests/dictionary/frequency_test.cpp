/*
 * Checks the two halves of usage counting on plain word lists, without files or an app. count_hits
 * turns a transcript into the ids of the words found in it, and increment_frequencies takes such
 * ids, raises the counts in place and tells whether any count changed.
 */
#include <gtest/gtest.h>

#include <limits>

#include "dictionary/frequency.hpp"

namespace murmo::dictionary::frequency {
namespace {

config::DictionaryWord word(std::string id, std::string text, std::uint32_t frequency = 0) {
    return {std::move(id), std::move(text), "manual", std::nullopt, frequency};
}

TEST(CountHits, FindsEachWordOnceInDictionaryOrder) {
    // "Hub" is found inside "GitHub" and "ai" inside "said", while "ÉCOLE" needs case folding
    // beyond ASCII. The entry with empty text must not be reported, although an empty string is
    // contained in every transcript.
    const std::vector<config::DictionaryWord> words = {
        word("hub", "Hub"),     word("empty", ""),       word("gh", "github"), word("ai", "ai"),
        word("ecole", "ÉCOLE"), word("absent", "React"), word("gh2", "GITHUB"),
    };
    struct Case {
        std::string transcript;
        std::vector<std::string> hits;
    };
    const Case cases[] = {
        // Any letter case, no word boundaries, once however often it occurs.
        {"pushed to GitHub, then github once more", {"hub", "gh", "gh2"}},
        {"she said so", {"ai"}},
        {"à l'école", {"ecole"}},
        {"", {}},
        {"nothing here", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(count_hits(c.transcript, words), c.hits) << c.transcript;
    EXPECT_TRUE(count_hits("anything", {}).empty());
}

TEST(IncrementFrequencies, RaisesEveryWordWithAHitId) {
    // The two words with id a go from 1 to 2 and from 0 to 1; b stays at 5, and zz matches
    // nothing.
    std::vector<config::DictionaryWord> words = {word("a", "A", 1), word("b", "B", 5), word("a", "A again", 0)};
    // A repeated hit counts once; both words that share the id are raised.
    EXPECT_TRUE(increment_frequencies(words, {"a", "a", "zz"}));
    EXPECT_EQ(words[0].frequency, 2u);
    EXPECT_EQ(words[1].frequency, 5u);
    EXPECT_EQ(words[2].frequency, 1u);

    EXPECT_FALSE(increment_frequencies(words, {}));
    EXPECT_FALSE(increment_frequencies(words, {"zz"}));
    std::vector<config::DictionaryWord> none;
    EXPECT_FALSE(increment_frequencies(none, {"a"}));

    // A count at its ceiling does not wrap to zero.
    std::vector<config::DictionaryWord> full = {word("f", "F", std::numeric_limits<std::uint32_t>::max())};
    // The id matches, but the result is still false because no count moved.
    EXPECT_FALSE(increment_frequencies(full, {"f"}));
    EXPECT_EQ(full[0].frequency, std::numeric_limits<std::uint32_t>::max());
}

}  // namespace
}  // namespace murmo::dictionary::frequency
