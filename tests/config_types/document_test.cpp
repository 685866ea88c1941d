// The settings document as a whole: required and defaulted sections, both readers'
// texts at the top level, the syntax messages with their positions, and the error type
// the program's callers receive.

#include <gtest/gtest.h>

#include "config/types/document_io.hpp"
#include "golden_support.hpp"

namespace murmo::config {
namespace {

using testing::run_golden;

// The six required sections, each as the default document holds it.
const std::string REQUIRED =
    R"("general":{"language":"zh-CN","autoStart":false,"minimizeToTray":true},)"
    R"("hotkey":{"toggle":"Alt+Period","toggleTranslate":"Alt+Slash","toggleChat":"Alt+Space"},)"
    R"("audio":{},"stt":{"modelId":"sensevoice-small","language":"zh-CN"},)"
    R"("polish":{"enabled":true,"enablePunctuation":true,"enableFormatting":true,"enableFillerRemoval":true},)"
    R"("ai":{"provider":"openai","baseUrl":"","model":""})";

// The same six sections by position instead of by name, so their order is part of the format.
// General stays an object here, which shows that the two forms can be mixed, and audio's single
// slot is null.
const std::string REQUIRED_AS_ARRAY =
    R"({"language":"zh-CN","autoStart":false,"minimizeToTray":true},)"
    R"(["Alt+Period","Alt+Slash","Alt+Space"],[null],["sensevoice-small","zh-CN"],[true,true,true,true],)"
    R"(["openai","",""])";

// Adds only the braces, so members appended to REQUIRED must bring their own leading comma.
std::string document(const std::string& members) { return "{" + members + "}"; }

// Both forms must give the same document, which also shows that every section left out takes its
// default.
TEST(DocumentReading, RequiredSectionsAloneReadAsTheDefaultDocument) {
    const auto config = parse_app_config(document(REQUIRED));
    ASSERT_TRUE(config.has_value()) << config.error().to_string();
    EXPECT_EQ(*config, AppConfig::defaults());
    const auto from_array = parse_app_config("[" + REQUIRED_AS_ARRAY + "]");
    ASSERT_TRUE(from_array.has_value()) << from_array.error().to_string();
    EXPECT_EQ(*from_array, AppConfig::defaults());
}

// A row holds the input, then the compact text of the result or the error, and a third entry where
// the parsed-value reader answers differently. A missing section is reported at the closing brace:
// column 2 for {}, column 12 for {"audio":{}}.
TEST(DocumentReading, TopLevelGoldenTable) {
    const std::string defaults = to_compact_text(AppConfig::defaults());
    // Left without its closing bracket so that rows can add further elements before closing it.
    const std::string six = "[" + REQUIRED_AS_ARRAY;
    // Eight sections, which with the six required ones make the 14 elements of the full array
    // form. One more element gives the length 15 that the parsed-value reader reports, while the
    // text reader stops at the surplus and calls it trailing characters.
    const std::string nine_more = R"(,{"enabled":true,"appId":"","accessToken":""},{},{"records":[]},[false,"en-US"],{},{},[false],{})";
    run_golden<AppConfig>({
        {"{}", "error: missing field `general` at line 1 column 2"},
        {R"({"audio":{}})", "error: missing field `general` at line 1 column 12"},
        {document(REQUIRED.substr(0, REQUIRED.find(R"(,"ai")"))), "error: missing field `ai` at line 1 column 329"},
        // Unknown top-level keys, exact case included, are skipped whatever they hold.
        {document(REQUIRED + R"(,"volc_asr":{"enabled":"no"},"x":[1,{"y":null}],"x":2)"), defaults},
        {document(R"("General":{},)" + REQUIRED.substr(REQUIRED.find(R"("hotkey")"))),
         "error: missing field `general` at line 1 column 322"},
        // A null section is not an absent one.
        {document(REQUIRED + R"(,"volcAsr":null)"),
         "error: invalid type: null, expected struct VolcAsrConfig at line 1 column 394"},
        // The duplicate is reported where the key occurs the second time; a parsed value
        // keeps one member per name, so it cannot see it.
        {document(REQUIRED + R"(,"general":{})"), "error: duplicate field `general` at line 1 column 389",
         "error: missing field `language`"},
        {six + "]", defaults},
        {six + nine_more + "]", defaults},
        {"[" + REQUIRED_AS_ARRAY.substr(0, REQUIRED_AS_ARRAY.rfind(R"(,["openai")")) + "]",
         "error: invalid length 5, expected struct AppConfig with 14 elements at line 1 column 159"},
        {six + nine_more + ",{}]", "error: trailing characters at line 1 column 273",
         "error: invalid length 15, expected fewer elements in array"},
        {six + nine_more + ",]", "error: trailing comma at line 1 column 273",
         "error: invalid length 14, expected fewer elements in array"},
        {"[]", "error: invalid length 0, expected struct AppConfig with 14 elements at line 1 column 2"},
        {"null", "error: invalid type: null, expected struct AppConfig at line 1 column 4"},
        {R"("x")", "error: invalid type: string \"x\", expected struct AppConfig at line 1 column 3"},
        {"12.50", "error: invalid type: floating point `12.5`, expected struct AppConfig at line 1 column 5"},
        {"false", "error: invalid type: boolean `false`, expected struct AppConfig at line 1 column 5"},
        // Members are met in text order from text, in name order from a parsed value.
        {R"({"general":1,"ai":2})", "error: invalid type: integer `1`, expected struct GeneralConfig at line 1 column 12",
         "error: invalid type: integer `2`, expected struct AiProviderConfig"},
        {"{\n  \"general\": {\n    \"language\": 5\n  }\n}",
         "error: invalid type: integer `5`, expected a string at line 3 column 17"},
    });
}

TEST(DocumentReading, SyntaxMessagesCarryTheirPosition) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"", "EOF while parsing a value at line 1 column 0"},
        {"  \n ", "EOF while parsing a value at line 2 column 1"},
        {"\xEF\xBB\xBF{}", "expected value at line 1 column 1"},
        {"x", "expected value at line 1 column 1"},
        {"nul", "EOF while parsing a value at line 1 column 3"},
        {"nulx", "expected ident at line 1 column 4"},
        {"{", "EOF while parsing an object at line 1 column 1"},
        {"[", "EOF while parsing a list at line 1 column 1"},
        {R"({"gen)", "EOF while parsing a string at line 1 column 5"},
        {R"({"general" 1})", "expected `:` at line 1 column 12"},
        {R"({"x":1 "y":2})", "expected `,` or `}` at line 1 column 8"},
        {R"({"x":[1 2]})", "expected `,` or `]` at line 1 column 9"},
        {R"({"x":1,})", "trailing comma at line 1 column 8"},
        {R"({1:2})", "key must be a string at line 1 column 2"},
        {R"({"x":"\q"})", "invalid escape at line 1 column 8"},
        {R"({"x":"\u12"})", "invalid escape at line 1 column 12"},
        {R"({"x":01})", "invalid number at line 1 column 7"},
        {R"({"x":-})", "invalid number at line 1 column 7"},
        {R"({"x":1.})", "invalid number at line 1 column 8"},
        {"{\"x\":\"a\tb\"}", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 8"},
        {"{\"x\xff\":1}", "invalid unicode code point at line 1 column 5"},
        {R"({"general":{"language":"\ud800"}})", "unexpected end of hex escape at line 1 column 31"},
        {R"({"general":{"language":"\udc00"}})", "lone leading surrogate in hex escape at line 1 column 30"},
        {document(REQUIRED) + " x", "trailing characters at line 1 column 382"},
        {document(REQUIRED) + " \n\t", ""},
    };
    for (const auto& [input, expected] : cases) {
        SCOPED_TRACE(input);
        // A new configuration for each case, so nothing read from an earlier input can carry over.
        AppConfig config;
        const auto error = read_text_into(input, config);
        // No error counts as the empty text, which is how the last row states that whitespace
        // after the document is accepted.
        EXPECT_EQ(error ? error->display() : "", expected);
    }
}

// The value is 10,000 arrays deep, under a key the document does not know. Skipping it with one
// nested call per level could exhaust the stack, and a depth limit below that would refuse the
// file.
TEST(DocumentReading, DeeplyNestedUnknownValuesAreSkipped) {
    const std::string deep = std::string(10000, '[') + std::string(10000, ']');
    const auto config = parse_app_config(document(REQUIRED + R"(,"unknown":)" + deep));
    ASSERT_TRUE(config.has_value()) << config.error().to_string();
    EXPECT_EQ(*config, AppConfig::defaults());
}

// Callers get the reader's message in two forms: to_string() puts the kind in front, while
// detail() gives the message alone. An error from a parsed value has no line or column, since the
// text is gone by then.
TEST(DocumentReading, CallersReceiveTheSerializationError) {
    const auto from_text = parse_app_config("{}");
    ASSERT_FALSE(from_text.has_value());
    EXPECT_EQ(from_text.error().kind(), ErrorKind::Serialization);
    EXPECT_EQ(from_text.error().to_string(), "Serialization error: missing field `general` at line 1 column 2");

    // The settings update merges a second spelling beside the always-written key.
    JsonValue merged = to_value(AppConfig::defaults());
    // device_id and deviceId are two different names to the JSON object, so both members survive
    // in it and the reader can see that they fill the same field. A key repeated with the same
    // spelling would have been reduced to one member before reaching it.
    merged["audio"]["device_id"] = "USB Mic";
    const auto from_value_result = app_config_from_value(merged);
    ASSERT_FALSE(from_value_result.has_value());
    EXPECT_EQ(from_value_result.error().detail(), "duplicate field `deviceId`");
    // The lower-level reader gives the same text, so wrapping it into the program's error type
    // changes nothing in the message.
    EXPECT_EQ(decode_value<AppConfig>(merged).error(), "duplicate field `deviceId`");
}

// Starts from a full document with 7 sessions and overwrites two other counters in its JSON form,
// as a partial update would. Reading it back must give 120 and 33.5 and still 7, not a default for
// the counter that was not sent.
TEST(DocumentReading, AMergedPartialStatsKeepsTheOtherCounters) {
    AppConfig config = AppConfig::defaults();
    config.stats.total_sessions = 7;
    JsonValue value = to_value(config);
    // Indexing down to the single member replaces just that number; assigning a new object to
    // stats would drop its other members.
    value["stats"]["totalCharsRaw"] = 120;
    value["stats"]["totalDictationSeconds"] = 33.5;
    const auto updated = app_config_from_value(value);
    ASSERT_TRUE(updated.has_value());
    EXPECT_EQ(updated->stats.total_chars_raw, 120u);
    EXPECT_EQ(updated->stats.total_dictation_seconds, 33.5);
    EXPECT_EQ(updated->stats.total_sessions, 7u);
}

}  // namespace
}  // namespace murmo::config
