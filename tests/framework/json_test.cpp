/*
 * Checks parse_bounded_json at its two limits, nesting depth and text length, and compares it with
 * the library's own Json::parse inside them. Accepted texts must give the same value, and
 * malformed ones the library's own message. Failures come back as text in the result, not as
 * exceptions.
 */
#include <gtest/gtest.h>

#include <optional>

#include "framework/json.hpp"

namespace murmo::framework {
namespace {

// A depth of 2 gives "[[]]": the innermost array is empty and counts as a level.
std::string nested_arrays(int depth) { return std::string(depth, '[') + std::string(depth, ']'); }

// A depth of 2 gives {"a":{"a":1}}. The innermost member needs a value, and the plain 1 adds no
// level of its own.
std::string nested_objects(int depth) {
    std::string text;
    for (int i = 0; i < depth; ++i) text += "{\"a\":";
    text += "1";
    text += std::string(depth, '}');
    return text;
}

TEST(BoundedJsonTest, RefusesTextsNestedTooDeepOrTooLong) {
    struct Case {
        const char* name;
        std::string text;
        std::size_t max_bytes;
        std::optional<std::string> error;  // none: accepted
    };
    const std::string too_deep = "JSON nests deeper than 512 levels";
    // Depth counts the containers open at one time: two sibling arrays of 400 inside one array
    // reach 401, not 801. The unclosed arrays must report the depth rather than the missing
    // brackets, so the depth refusal has to come before the end of the text is reached. The byte
    // limit is inclusive: {"k":"12"} is exactly 10 bytes and passes, and one more digit makes 11.
    const Case cases[] = {
        {"arrays at the bound", nested_arrays(512), kMaxJsonTextBytes, std::nullopt},
        {"objects at the bound", nested_objects(512), kMaxJsonTextBytes, std::nullopt},
        {"arrays one past the bound", nested_arrays(513), kMaxJsonTextBytes, too_deep},
        {"objects one past the bound", nested_objects(513), kMaxJsonTextBytes, too_deep},
        {"100,000 arrays", nested_arrays(100000), kMaxJsonTextBytes, too_deep},
        {"100,000 objects", nested_objects(100000), kMaxJsonTextBytes, too_deep},
        {"100,000 unclosed arrays", std::string(100000, '['), kMaxJsonTextBytes, too_deep},
        {"deep inside a member of a wide record", R"({"a":[1,2,{"b":)" + nested_arrays(600) + "}]}", kMaxJsonTextBytes,
         too_deep},
        {"brackets inside a string are text", "\"" + std::string(100000, '[') + "\"", kMaxJsonTextBytes, std::nullopt},
        {"siblings do not add up", "[" + nested_arrays(400) + "," + nested_arrays(400) + "]", kMaxJsonTextBytes,
         std::nullopt},
        {"one byte over the caller's bound", R"({"k":"123"})", 10, "JSON text of 11 bytes is over the limit of 10 bytes"},
        {"exactly the caller's bound", R"({"k":"12"})", 10, std::nullopt},
    };
    for (const auto& c : cases) {
        auto parsed = parse_bounded_json(c.text, c.max_bytes);
        if (c.error) {
            ASSERT_FALSE(parsed.has_value()) << c.name;
            EXPECT_EQ(parsed.error(), *c.error) << c.name;
        } else {
            // The streamed message is evaluated only when the expectation fails, so error() is not
            // read from a result that holds a value.
            EXPECT_TRUE(parsed.has_value()) << c.name << ": " << parsed.error();
        }
    }
}

TEST(BoundedJsonTest, AcceptedTextsParseAsTheLibraryParsesThem) {
    // Covers values a parser could alter: the largest unsigned 64-bit integer, an exponent, an
    // escaped and a raw non-ASCII character, and a repeated key.
    const std::string text =
        R"({"z":1,"a":[true,null,-5,18446744073709551615,1.5e3,"\u00e9 ✓"],"dup":1,"dup":2,"o":{}})";
    auto parsed = parse_bounded_json(text, kMaxJsonTextBytes);
    ASSERT_TRUE(parsed.has_value()) << parsed.error();
    EXPECT_EQ(*parsed, Json::parse(text));
    // Equality alone treats an integer and a float of the same value as equal; the dumped text
    // also shows a changed number type.
    EXPECT_EQ(parsed->dump(), Json::parse(text).dump());
}

TEST(BoundedJsonTest, SyntaxErrorsCarryTheParsersMessage) {
    for (const std::string text : {"", "{\"a\":", "{} trailing", "[1,]", "not json"}) {
        auto parsed = parse_bounded_json(text, kMaxJsonTextBytes);
        ASSERT_FALSE(parsed.has_value()) << text;
        std::string library_message;
        // The expected message is taken from the library at run time, so its wording is not fixed
        // here. A text the library accepts is reported as a failure, since it would leave nothing
        // to compare with.
        try {
            auto unreachable = Json::parse(text);
            ADD_FAILURE() << text << " parsed as " << unreachable.dump();
        } catch (const nlohmann::json::exception& error) {
            library_message = error.what();
        }
        EXPECT_EQ(parsed.error(), library_message) << text;
    }
}

}  // namespace
}  // namespace murmo::framework
