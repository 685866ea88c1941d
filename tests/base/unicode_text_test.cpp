/*
 * Checks the Unicode helpers and the random ids on fixed samples: lower-casing, splitting into
 * code points, what malformed UTF-8 turns into, and the shape and uniqueness of new UUIDs.
 */
#include <gtest/gtest.h>

#include <regex>
#include <set>

#include "base/unicode_text.hpp"
#include "base/uuid.hpp"

namespace murmo::base {
namespace {

TEST(ToLower, MapsEveryScriptWithoutLanguageRules) {
    const std::pair<std::string, std::string> cases[] = {
        {"GitHub", "github"},
        {"ÄPFEL École", "äpfel école"},
        {"ΣΟΦΙΑ", "σοφια"},
        {"ΟΔΟΣ", "οδος"},           // capital sigma at the end of a word becomes the final form
        {"İstanbul", "i̇stanbul"},  // not the Turkish rule: the dot stays as a combining mark
        {"ẞ", "ß"},
        {"中文 React", "中文 react"},
        {"", ""},
    };
    for (const auto& [text, lowered] : cases) EXPECT_EQ(to_lower(text), lowered) << text;
}

TEST(ToLower, MalformedBytesPassThrough) {
    // The literal is split because a hex escape takes all hex digits that follow: `\xFFC` would be
    // read as one escape.
    const std::string text = std::string("AB\xFF") + "C";
    const std::string lowered = to_lower(text);
    EXPECT_EQ(lowered.substr(0, 2), "ab");
    EXPECT_NE(lowered.find('c'), std::string::npos);
}

TEST(CodePoints, CountsCharactersNotBytes) {
    EXPECT_EQ(code_points("abc"), U"abc");
    EXPECT_EQ(code_points("中文😀"), U"中文😀");
    // The lone lead byte becomes one U+FFFD, and the `b` after it survives.
    EXPECT_EQ(code_points(std::string("a\xE4") + "b"), U"a\uFFFDb");
    EXPECT_TRUE(code_points("").empty());
}

TEST(NewUuid, IsARandomVersionFourUuidInLowerCase) {
    // The `4` is the version digit; `[89ab]` are the digits whose top bits are the variant 10.
    static const std::regex shape("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
    std::set<std::string> seen;
    for (int i = 0; i < 200; ++i) {
        auto id = new_uuid_v4();
        EXPECT_TRUE(std::regex_match(id, shape)) << id;
        seen.insert(id);
    }
    EXPECT_EQ(seen.size(), 200u);
}

}  // namespace
}  // namespace murmo::base
