// The three written forms: the byte-exact file form, the compact form and the value
// form, float and string writing, and round trips through every form.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>

#include "config/types/document_io.hpp"
#include "config/types/json_format.hpp"
#include "support/test_env.hpp"

namespace murmo::config {
namespace {

std::string fixture(const char* name) {
    return test::read_file(test::source_dir() / "tests/config_types/fixtures" / name);
}

// True when nothing but strings holds a space, tab or line break.
bool whitespace_only_inside_strings(const std::string& text) {
    // Two flags carry the scan: whether the current character is inside a string, and whether the
    // previous one was a backslash that takes this one with it.
    bool in_string = false, escaped = false;
    for (const char c : text) {
        if (in_string) {
            // The character after a backslash is skipped whatever it is. In `"a\" b"` the escaped
            // quote must not end the string, or the space after it would be taken for layout.
            if (escaped) {
                escaped = false;
            } else if (c == '\\') {
                escaped = true;
            } else if (c == '"') {
                in_string = false;
            }
        } else if (c == '"') {
            in_string = true;
        } else if (c == ' ' || c == '\n' || c == '\t' || c == '\r') {
            return false;
        }
    }
    // Says nothing about the text being valid JSON; an unclosed string would also end here with
    // true.
    return true;
}

// The record type, polished text and chat turns are left at their initial values, so tests using
// this helper also cover how those are written.
HistoryRecord dictation(std::optional<double> duration = std::nullopt) {
    HistoryRecord record;
    record.id = "r";
    record.created_at = "t";
    record.raw_text = "a";
    record.injected_text = "a";
    record.duration_seconds = duration;
    return record;
}

// Sends one document through the file form, the compact form and the value form, and expects an
// equal document each time. The assertions return from this helper only, so a caller carries on
// after a failure. Do not pass a document with a NaN: it never compares equal to itself.
void expect_round_trips(const AppConfig& config) {
    const auto from_file = parse_app_config(to_file_text(config));
    ASSERT_TRUE(from_file.has_value()) << from_file.error().to_string();
    EXPECT_EQ(*from_file, config);
    const auto from_compact = parse_app_config(to_compact_text(config));
    ASSERT_TRUE(from_compact.has_value()) << from_compact.error().to_string();
    EXPECT_EQ(*from_compact, config);
    // Skips text entirely, so a failure here alone points at the value writer or value reader
    // rather than at the formatting.
    const auto from_value_form = app_config_from_value(to_value(config));
    ASSERT_TRUE(from_value_form.has_value()) << from_value_form.error().to_string();
    EXPECT_EQ(*from_value_form, config);
    // The value form written out and parsed again is the same value.
    EXPECT_EQ(JsonValue::parse(to_compact_text(config)), to_value(config));
}

// The fixture pins key order, indentation and defaults, so changing any default or adding a key
// needs a new fixture.
TEST(DocumentWriting, DefaultDocumentFileFormIsByteExact) {
    const std::string text = to_file_text(AppConfig::defaults());
    EXPECT_EQ(text, fixture("default_document.json"));
    EXPECT_TRUE(text.starts_with("{\n  \"general\": {\n"));
    // The file form ends at the closing brace with no line break after it; an editor that adds one
    // to the fixture breaks the comparison above.
    EXPECT_TRUE(text.ends_with("\n}"));
    EXPECT_TRUE(whitespace_only_inside_strings(to_compact_text(AppConfig::defaults())));
}

TEST(DocumentWriting, DefaultDocumentRoundTripsInAllForms) { expect_round_trips(AppConfig::defaults()); }

TEST(DocumentWriting, RealisticDocumentReadsAndWritesBackUnchanged) {
    const std::string text = fixture("realistic_document.json");
    const auto config = parse_app_config(text);
    ASSERT_TRUE(config.has_value()) << config.error().to_string();
    // Comparing bytes, not documents, also catches a key that is reordered, dropped or written in
    // another number form.
    EXPECT_EQ(to_file_text(*config), text);
    EXPECT_TRUE(whitespace_only_inside_strings(to_compact_text(*config)));
    expect_round_trips(*config);

    ASSERT_EQ(config->history.records.size(), 3u);
    EXPECT_EQ(config->history.records[0].record_type, RecordType::Chat);
    // The length is given because the text holds a NUL at its end: 13 characters and the NUL make
    // 14. Without it the string would stop before the NUL.
    EXPECT_EQ(config->history.records[2].raw_text, std::string("bell\a and nul\0", 14));
    EXPECT_EQ(config->dictionary.words[0].description, "办公协作平台");
    // The u64 maximum would not survive a detour through a double, so this fails if counters are
    // ever read as floats.
    EXPECT_EQ(config->stats.total_chars_raw, std::numeric_limits<std::uint64_t>::max());
    ASSERT_TRUE(config->auth.user.has_value());
    EXPECT_EQ(config->auth.user->avatar_url, "https://cdn.example.test/a.png");
}

// Gives the expiry a negative value and the record a whole-number duration, since those are the
// values whose number kind is easiest to lose.
TEST(DocumentWriting, ValueFormSortsKeysAndKeepsNumberKinds) {
    AppConfig config = AppConfig::defaults();
    config.auth.expires_at = -5;
    config.history.records.push_back(dictation(12.0));
    const JsonValue value = to_value(config);
    // Key order in the value form is alphabetical, `apiKey` before `baseUrl`, while the text forms
    // keep the declared order that starts with `provider`. Code that needs the file's layout must
    // not go through the value form.
    EXPECT_TRUE(value.dump().starts_with(R"({"ai":{"apiKey":"","baseUrl":"",)"));
    EXPECT_TRUE(value["auth"]["expiresAt"].is_number_integer());
    // Compares the exact kind, since a general integer test would also accept a signed number.
    EXPECT_EQ(value["stats"]["totalSessions"].type(), JsonValue::value_t::number_unsigned);
    // 12.0 must stay a float in the value form, though it has no fractional part.
    EXPECT_EQ(value["history"]["records"][0]["durationSeconds"].type(), JsonValue::value_t::number_float);
    expect_round_trips(config);
}

TEST(DocumentWriting, OmittedAndNullOptionals) {
    const HistoryRecord record = dictation();
    EXPECT_EQ(to_compact_text(record),
              R"({"id":"r","createdAt":"t","recordType":"transcription","rawText":"a","polishedText":null,"injectedText":"a","chatTurns":[],"poorQuality":false})");
    // One record shows both rules: a missing duration leaves out its key, a missing polished text
    // is written as null. The value form has to follow the text form in this.
    EXPECT_FALSE(to_value(record).contains("durationSeconds"));
    EXPECT_TRUE(to_value(record)["polishedText"].is_null());
    DictionaryWord word;
    word.id = "1";
    word.text = "t";
    word.source = "manual";
    EXPECT_EQ(to_compact_text(word), R"({"id":"1","text":"t","source":"manual","frequency":0})");
    EXPECT_EQ(to_file_text(word), "{\n  \"id\": \"1\",\n  \"text\": \"t\",\n  \"source\": \"manual\",\n  \"frequency\": 0\n}");
}

// JSON has no NaN or infinity, so the writer must replace them with something the reader takes
// back. The optional duration becomes null and reads as none. The required total cannot use null,
// which the statistics section refuses, so it becomes 0.0. The document changes on the way, so
// this test does not use `expect_round_trips`.
TEST(DocumentWriting, NonFiniteFloatsKeepTheFileReadable) {
    AppConfig config = AppConfig::defaults();
    config.stats.total_dictation_seconds = std::numeric_limits<double>::quiet_NaN();
    config.history.records.push_back(dictation(std::numeric_limits<double>::infinity()));
    EXPECT_NE(to_compact_text(config).find(R"("durationSeconds":null)"), std::string::npos);
    EXPECT_NE(to_compact_text(config).find(R"("totalDictationSeconds":0.0)"), std::string::npos);
    for (const std::string& text : {to_file_text(config), to_compact_text(config)}) {
        const auto reread = parse_app_config(text);
        ASSERT_TRUE(reread.has_value()) << reread.error().to_string();
        EXPECT_EQ(reread->stats.total_dictation_seconds, 0.0);
        EXPECT_FALSE(reread->history.records[0].duration_seconds.has_value());
    }
    // Only success is checked, because comparing with a document that holds a NaN would fail in
    // any case.
    EXPECT_TRUE(app_config_from_value(to_value(config)).has_value());
}

// The table pins where the notation changes: 1e15 is written out in full and 1e16 with an
// exponent, while 0.00001 is the smallest power of ten without one and 1e-6 uses it. A value
// written without an exponent keeps a fraction, so it reads back as a float.
TEST(TextForms, FloatsAreShortestWithAFraction) {
    const std::vector<std::pair<double, std::string>> cases = {
        {0.0, "0.0"}, {-0.0, "-0.0"}, {12.0, "12.0"}, {1.5, "1.5"}, {0.1, "0.1"}, {-2.25, "-2.25"},
        {0.30000000000000004, "0.30000000000000004"}, {1e15, "1000000000000000.0"}, {1e16, "1e16"},
        {1.2345e20, "1.2345e20"}, {1e-5, "0.00001"}, {1.5e-5, "0.000015"}, {1e-6, "1e-6"}, {1.5e-7, "1.5e-7"},
        {5e-324, "5e-324"}, {1.7976931348623157e308, "1.7976931348623157e308"}, {123456.789, "123456.789"},
    };
    for (const auto& [value, expected] : cases) {
        std::string out;
        detail::append_float(out, value);
        EXPECT_EQ(out, expected);
        // Reads the text back and expects the same double, which shows that the short form lost
        // nothing. It cannot tell -0.0 from 0.0, as they compare equal; only the text comparison
        // above covers the sign.
        EXPECT_EQ(std::strtod(out.c_str(), nullptr), value);
    }
    EXPECT_EQ(detail::float_display(3.0), "3.0");
    EXPECT_EQ(detail::float_display(2.5), "2.5");
    // Unlike the written form, this one has no exponent even for very small or large values, in
    // line with the reader's messages, where 3e2 appears as `300.0`.
    EXPECT_EQ(detail::float_display(1e-7), "0.0000001");
    EXPECT_EQ(detail::float_display(1e21), "1000000000000000000000.0");
    EXPECT_EQ(detail::float_display(-0.0), "-0.0");
}

TEST(TextForms, StringsEscapeOnlyWhatJsonRequires) {
    std::string out;
    const char raw[] = "q\"b\\s/\b\f\n\r\t\x01\x1f\x7f 中文 \0";
    // The size of the array less one drops only the terminator the compiler adds, so the NUL
    // written in the literal stays part of the input.
    detail::append_quoted(out, std::string(raw, sizeof raw - 1));
    // The slash, the 0x7f character and the Chinese text pass through unchanged, while the other
    // control characters get a short escape or four hex digits.
    EXPECT_EQ(out, "\"q\\\"b\\\\s/\\b\\f\\n\\r\\t\\u0001\\u001f\x7f 中文 \\u0000\"");
    EXPECT_EQ(detail::debug_quoted("a\"b\\c\nd\te\x01"), "\"a\\\"b\\\\c\\nd\\te\\u{1}\"");
}

TEST(TextForms, StringsEscapeWhereverTheCharacterFalls) {
    // Plain text is skipped many bytes at a time: a character to escape is found at any
    // offset, next to multi-byte characters and at either end.
    const std::string plain = "ab中文cdéfghijklmn😀opqrstuvwxyz0123456789ABCDEF";
    // The last entry, 0x7f, is not to be escaped; it checks that the fast skip does not treat it
    // as a control character.
    for (const std::string& special :
         {std::string("\""), std::string("\\"), std::string("\n"), std::string(1, '\0'), std::string("\x1f"),
          std::string("\x7f")}) {
        // Runs up to and including the length, so the special character is also placed after the
        // last byte.
        for (std::size_t at = 0; at <= plain.size(); ++at) {
            // Bytes of the form 10xxxxxx continue a multi-byte character, and inserting there
            // would split it into invalid UTF-8. For the bytes E4 B8 AD of 中, the offset before E4
            // is used and those before B8 and AD are skipped. The length is tested first, so the
            // byte at the end is not looked at.
            if (at < plain.size() && (static_cast<unsigned char>(plain[at]) & 0xC0) == 0x80) continue;
            const std::string text = plain.substr(0, at) + special + plain.substr(at);
            std::string out;
            detail::append_quoted(out, text);
            // The JSON library's own output is the reference here, so the expected text need not
            // be built for each offset. The assertion stops at the first wrong offset and prints
            // it.
            ASSERT_EQ(out, JsonValue(text).dump()) << "at " << at;
        }
    }
}

}  // namespace
}  // namespace murmo::config
