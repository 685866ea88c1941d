/*
 * Pins down the conversion between a secret map and the JSON text kept in the keychain. Parsing
 * accepts only a flat object of strings and encoding gives compact JSON, so what one writes the
 * other can read. Failures come back as error values whose exact text is checked, since it must
 * locate the problem without quoting the data. Both directions insist on valid UTF-8.
 */
#include <gtest/gtest.h>

#include "config/secure/secret_map.hpp"

namespace murmo::config::secure {
namespace {

TEST(SecretMapCodec, ReadsAFlatObjectOfStrings) {
    auto map = parse_json(R"({"openai":"sk-1","empty":"","uni":"\u4e2d\u6587"})");
    ASSERT_TRUE(map.has_value()) << map.error().to_string();
    EXPECT_EQ(*map, (SecretMap{{"openai", "sk-1"}, {"empty", ""}, {"uni", "中文"}}));
    EXPECT_EQ(parse_json("{}").value(), SecretMap{});
    EXPECT_EQ(parse_json(" {\n \"a\" : \"b\" } ").value(), (SecretMap{{"a", "b"}}));
}

TEST(SecretMapCodec, WritesCompactJson) {
    // Members come out in key order, not in the order given: "b" precedes "openai".
    EXPECT_EQ(encode_json({{"openai", "k"}, {"b", "x\"y"}}).value(), R"({"b":"x\"y","openai":"k"})");
    EXPECT_EQ(encode_json({}).value(), "{}");
}

// One rejected input: name labels it in failure output, and expected is the whole error text.
struct BadData {
    const char* name;
    std::string bytes;
    std::string expected;
};

// Every secret-looking byte in these inputs is "SECRET": no text may echo it.
TEST(SecretMapCodec, RejectsBadDataWithoutEchoingIt) {
    // Offsets count bytes from 0. In the truncated case the text is 12 bytes long, so offset 12 is
    // its end; in "invalid byte" the bad byte follows {"a":"SE, eight bytes, hence index 8. "Cut
    // at the end" is broken JSON too, yet the UTF-8 error is the one reported. Some literals are
    // split because a hex escape would otherwise swallow a following C or a as another digit.
    const std::vector<BadData> cases = {
        {"number value", R"({"a":"SECRET","n":12345})",
         "Config error: Keychain JSON parse error: invalid type: integer, expected a string"},
        {"float value", R"({"a":1.5})", "Config error: Keychain JSON parse error: invalid type: floating point, expected a string"},
        {"null value", R"({"a":null})", "Config error: Keychain JSON parse error: invalid type: null, expected a string"},
        {"nested object", R"({"a":{"b":"SECRET"}})",
         "Config error: Keychain JSON parse error: invalid type: map, expected a string"},
        {"array value", R"({"a":["SECRET"]})",
         "Config error: Keychain JSON parse error: invalid type: sequence, expected a string"},
        {"top-level array", R"(["SECRET"])", "Config error: Keychain JSON parse error: invalid type: sequence, expected a map"},
        {"top-level string", R"("SECRET")", "Config error: Keychain JSON parse error: invalid type: string, expected a map"},
        {"truncated", R"({"a":"SECRET)", "Config error: Keychain JSON parse error: syntax error at byte offset 12"},
        {"bad literal", R"({"a":SECRET})", "Config error: Keychain JSON parse error: syntax error at byte offset 5"},
        {"trailing data", R"({"a":"b"} SECRET)", "Config error: Keychain JSON parse error: syntax error at byte offset 10"},
        {"empty", "", "Config error: Keychain JSON parse error: syntax error at byte offset 0"},
        {"bad escape", R"({"a":"\uD800SECRET"})",
         "Config error: Keychain JSON parse error: syntax error at byte offset 12"},
        {"invalid byte", "{\"a\":\"SE\xff" "CRET\"}", "Config error: Keychain UTF-8 error: invalid utf-8 sequence of 1 bytes from index 8"},
        {"overlong", "{\"a\":\"\xc0\xaf\"}", "Config error: Keychain UTF-8 error: invalid utf-8 sequence of 1 bytes from index 6"},
        {"surrogate", "{\"a\":\"\xed\xa0\x80\"}", "Config error: Keychain UTF-8 error: invalid utf-8 sequence of 1 bytes from index 6"},
        {"broken continuation", "{\"a\":\"\xe4\xb8" "a\"}",
         "Config error: Keychain UTF-8 error: invalid utf-8 sequence of 2 bytes from index 6"},
        {"cut at the end", "{\"a\":\"\xe4\xb8", "Config error: Keychain UTF-8 error: incomplete utf-8 byte sequence from index 6"},
    };
    for (const auto& bad : cases) {
        auto map = parse_json(bad.bytes);
        ASSERT_FALSE(map.has_value()) << bad.name;
        EXPECT_EQ(map.error().to_string(), bad.expected) << bad.name;
        // Guards the table as well: an expected text edited to include the secret would pass the
        // comparison above but fail here.
        EXPECT_EQ(map.error().to_string().find("SECRET"), std::string::npos) << bad.name;
    }
}

TEST(SecretMapCodec, RefusesToEncodeTextThatIsNotUtf8) {
    // The error gives the member's position from 0 in key order, so "a" is 0 and "b" is 1, and the
    // bad byte's index within the value, 2 after S and E. Neither the name nor the value is
    // quoted.
    auto encoded = encode_json({{"a", "ok"}, {"b", "SE\xff" "CRET"}});
    ASSERT_FALSE(encoded.has_value());
    EXPECT_EQ(encoded.error().to_string(),
              "Config error: Keychain JSON encode error: member 1 is not UTF-8 text (invalid utf-8 sequence of 1 bytes "
              "from index 2)");
}

}  // namespace
}  // namespace murmo::config::secure
