#include <gtest/gtest.h>

#include "base/text.hpp"

namespace murmo::base {
namespace {

TEST(Utf8Test, AcceptsWellFormedTextOnly) {
    const std::pair<std::string, bool> cases[] = {
        {"", true},
        {"plain", true},
        {"中文 ✓ 😀", true},
        {"\xff", false},
        {"\xe4\xb8", false},          // cut short
        {"\xc0\xaf", false},          // overlong '/'
        {"\xed\xa0\x80", false},      // surrogate
        {"\xf4\x90\x80\x80", false},  // past U+10FFFF
        {"a\x80", false},             // stray continuation byte
    };
    for (const auto& [text, valid] : cases) EXPECT_EQ(is_valid_utf8(text), valid) << text;
}

TEST(ReplaceAllTest, ReplacesLeftToRightWithoutSearchingTheInsertedText) {
    struct Case {
        std::string text, from, to, expected;
    };
    const Case cases[] = {
        {"a  \nb  \n", "  \n", "\n", "a\nb\n"},
        {"   \n", "  \n", "\n", " \n"},     // the match that ends the text, not the first spaces
        {"aaa", "aa", "b", "ba"},           // matches do not overlap
        {"ab", "b", "bb", "abb"},           // the inserted "b" is not replaced again
        {"{v}-{v}", "{v}", "", "-"},
        {"no match", "x", "y", "no match"},
        {"", "x", "y", ""},
        {"text", "", "y", "text"},          // nothing to look for
    };
    for (const auto& c : cases) EXPECT_EQ(replace_all(c.text, c.from, c.to), c.expected) << c.text << " / " << c.from;
}

}  // namespace
}  // namespace murmo::base
