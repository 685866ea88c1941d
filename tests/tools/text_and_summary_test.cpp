/*
 * Fixes the text rules behind the one-line summaries of tool arguments, together with the
 * truncation, UTF-8 repair and trimming helpers. Summaries start from raw JSON text, pick the
 * first rule whose fields fit, and fall back to the raw text itself. Lengths are cut by
 * characters, while content sizes are reported in bytes, so many inputs use multi-byte characters
 * to tell the two apart.
 */
#include <gtest/gtest.h>

#include <string>

#include "tools/commands.hpp"
#include "tools/text.hpp"
#include "base/text.hpp"

namespace murmo::tools {
namespace {

std::string repeat(const std::string& piece, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) out += piece;
    return out;
}

// A command wins over other fields, and a path turns content into a size instead of quoted text.
// Three Chinese characters give 9B because each takes three bytes in UTF-8; content that is not a
// string counts as 0B. The 80-character limit applies to the command alone, without the leading "$
// ".
TEST(SummarizeArgs, FollowsTheRulesInOrder) {
    struct Case {
        std::string raw;
        std::string expected;
    } cases[] = {
        {R"({"command":"ls -la","working_dir":"/tmp"})", "$ ls -la"},
        {R"({"command":")" + repeat("中", 200) + R"("})", "$ " + repeat("中", 80)},
        {R"({"path":"/tmp/a.txt","content":"中文字"})", "/tmp/a.txt (9B)"},
        {R"({"path":"/tmp/a.txt","content":null})", "/tmp/a.txt (0B)"},
        {R"({"path":"/tmp/a.txt","content":42})", "/tmp/a.txt (0B)"},
        {R"({"path":"/tmp/dir"})", "/tmp/dir"},
        {R"({"source":"/a","destination":"/b"})", "/a → /b"},
        {R"({"destination":"/b"})", "? → /b"},
        {R"({"source":1,"destination":"/b"})", "? → /b"},
        {R"({"url":"https://x.org"})", "https://x.org"},
        {R"({"name":"firefox"})", "firefox"},
        {R"({"text":"hi"})", "\"hi\""},
        {R"({"query":"weather"})", "搜索: weather"},
        {R"({"content":"note"})", "\"note\""},
        // A command that is a number matches no rule: the raw text, cut to 100 characters.
        {R"({"command":42})", R"({"command":42})"},
        {"[1,2]", "[1,2]"},
        {"not json " + repeat("x", 200), ("not json " + repeat("x", 200)).substr(0, 100)},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(commands::summarize_args(c.raw), c.expected) << c.raw;
}

TEST(SummarizeArgs, PathCountsBytesAndCutsPathAtSixty) {
    auto path = repeat("p", 70);
    // The path has 70 characters and keeps 60; the size suffix is added after the cut and is not
    // shortened.
    EXPECT_EQ(commands::summarize_args(R"({"path":")" + path + R"(","content":"abc"})"), repeat("p", 60) + " (3B)");
}

TEST(Truncate, CutsByCharactersWithoutMark) {
    EXPECT_EQ(commands::truncate("abc", 3), "abc");
    EXPECT_EQ(commands::truncate("中文字x", 3), "中文字");
    // One emoji is four bytes but one character, so a byte-based cut would split it.
    EXPECT_EQ(commands::truncate("😀😀", 1), "😀");
    EXPECT_EQ(commands::truncate("", 5), "");
}

TEST(Text, LossyUtf8ReplacesEachInvalidPieceOnce) {
    EXPECT_EQ(base::to_valid_utf8("ok"), "ok");
    // The literal is split because a hex escape takes every hex digit that follows, and "b" is
    // one.
    EXPECT_EQ(base::to_valid_utf8("a\xff" "b"), "a\xEF\xBF\xBD" "b");
    // A truncated three-byte sequence is one replacement, not two.
    EXPECT_EQ(base::to_valid_utf8("a\xe4\xb8"), "a\xEF\xBF\xBD");
    // The lead byte 0xED cannot be followed by 0xA0, so no valid sequence begins here and each of
    // the three bytes is replaced by itself.
    EXPECT_EQ(base::to_valid_utf8("\xed\xa0\x80"), "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");  // surrogate
    // An overlong form: two bytes for a value that fits in one, which UTF-8 forbids.
    EXPECT_FALSE(base::is_valid_utf8("\xc0\x80"));
    EXPECT_TRUE(base::is_valid_utf8("中文"));
}

TEST(Text, TrimsUnicodeWhiteSpace) {
    // The ideographic space and the no-break space count as white space, beyond the ASCII ones.
    EXPECT_EQ(base::trim_white_space("\u3000 github\u00a0\n"), "github");
    EXPECT_EQ(base::trim_white_space(" \t "), "");
    // Only the ends are trimmed; inner spaces stay.
    EXPECT_EQ(base::trim_white_space("中 文"), "中 文");
}

}  // namespace
}  // namespace murmo::tools
