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

}  // namespace
}  // namespace murmo::base
