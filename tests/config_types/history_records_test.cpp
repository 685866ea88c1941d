// Reading and writing of the dictionary and history records: omitted optional keys,
// the u32 frequency, the record type enumeration and the array forms.

#include <gtest/gtest.h>

#include "golden_support.hpp"

namespace murmo::config {
namespace {

using testing::run_golden;

// Both readers run on every row that parses as JSON, and the value reader must give the same text
// without the position. A number error stands at the number's last character: the thirteen
// characters of `{"frequency":` and ten digits make column 23. 4294967296 is one past the u32
// maximum, so its value is refused, while 3.0 and 3e2 are refused by type although they are whole.
// An absent or null description reads as none and is left out on writing. In array form it has no
// default, so three elements fail and four are enough, since only frequency may be missing.
TEST(DictionaryWordReading, DescriptionOnlyWhenPresentAndU32Frequency) {
    run_golden<DictionaryWord>({
        {R"({"id":"1","text":"Murmo","source":"manual"})", R"({"id":"1","text":"Murmo","source":"manual","frequency":0})"},
        {R"({"id":"1","text":"t","source":"auto","description":null,"extra":[1,{"a":2}]})",
         R"({"id":"1","text":"t","source":"auto","frequency":0})"},
        {R"({"id":"1","text":"t","source":"auto","description":"d","frequency":4294967295})",
         R"({"id":"1","text":"t","source":"auto","description":"d","frequency":4294967295})"},
        {R"({"frequency":4294967296})", "error: invalid value: integer `4294967296`, expected u32 at line 1 column 23"},
        {R"({"frequency":-1})", "error: invalid value: integer `-1`, expected u32 at line 1 column 15"},
        {R"({"frequency":3.0})", "error: invalid type: floating point `3.0`, expected u32 at line 1 column 16"},
        {R"({"frequency":3e2})", "error: invalid type: floating point `300.0`, expected u32 at line 1 column 16"},
        {R"(["1","t","auto",null,-0])", R"({"id":"1","text":"t","source":"auto","frequency":0})"},
        {R"({"id":"1","text":"t"})", "error: missing field `source` at line 1 column 21"},
        {R"(["1","t","auto","d"])", R"({"id":"1","text":"t","source":"auto","description":"d","frequency":0})"},
        {R"(["1","t","auto"])", "error: invalid length 3, expected struct DictionaryWord with 5 elements at line 1 column 16"},
    });
}

// Absent and null differ here: a missing `words` gives an empty list, while an explicit null is
// refused. Two words with the same id are both kept in order, so reading does not enforce unique
// ids. An error inside an element ends the whole read, and column 69 is the closing brace of the
// second word, where its missing key is noticed.
TEST(DictionaryConfigReading, EmptyFormsReadAsTheDefault) {
    run_golden<DictionaryConfig>({
        {R"({})", R"({"words":[],"autoLearnEnabled":true})"},
        {R"([])", R"({"words":[],"autoLearnEnabled":true})"},
        {R"({"words":null})", "error: invalid type: null, expected a sequence at line 1 column 13"},
        {R"({"words":[{"id":"1","text":"a","source":"auto"},{"id":"1","text":"b","source":"auto"}]})",
         R"({"words":[{"id":"1","text":"a","source":"auto","frequency":0},{"id":"1","text":"b","source":"auto","frequency":0}],"autoLearnEnabled":true})"},
        {R"({"words":[{"id":"1","text":"a","source":"auto"},{"id":"2","text":"b"}]})",
         "error: missing field `source` at line 1 column 69"},
    });
}

// Expected by two rows below, one in object form and one in array form, so both must give the same
// record. An absent polishedText is written as null, but an absent durationSeconds leaves no key
// at all.
constexpr const char* MINIMAL_RECORD_WRITTEN =
    R"({"id":"r","createdAt":"2026-01-01T00:00:00.000Z","recordType":"transcription","rawText":"a","polishedText":null,"injectedText":"a","chatTurns":[],"poorQuality":false})";

// The length in an array error is the position of the first element that is missing and has no
// default, not the number given. `["r","t"]` reports 3 because recordType at position 2 takes its
// default and rawText at position 3 cannot. With six elements chatTurns is defaulted and
// durationSeconds at position 7 fails. The rows with a third text are those where the readers word
// a wrong recordType differently: the text reader stops at the value's first character, the value
// reader names the type. An empty createdAt passes, so reading does not check the date.
TEST(HistoryRecordReading, DefaultsAndRecordType) {
    run_golden<HistoryRecord>({
        {R"({"id":"r","createdAt":"2026-01-01T00:00:00.000Z","rawText":"a","injectedText":"a"})", MINIMAL_RECORD_WRITTEN},
        {R"({"id":"c","createdAt":"","recordType":{"chat":null},"rawText":"q","injectedText":"","chatTurns":[{"role":"user","content":"q"},{"role":"assistant","content":"a","x":1}],"durationSeconds":12})",
         R"({"id":"c","createdAt":"","recordType":"chat","rawText":"q","polishedText":null,"injectedText":"","chatTurns":[{"role":"user","content":"q"},{"role":"assistant","content":"a"}],"durationSeconds":12.0,"poorQuality":false})"},
        {R"({"recordType":"Chat"})", "error: unknown variant `Chat`, expected `transcription` or `chat` at line 1 column 20"},
        {R"({"recordType":{"chat":0}})", "error: invalid type: integer `0`, expected unit at line 1 column 23"},
        {R"({"recordType":null})", "error: expected value at line 1 column 15",
         "error: invalid type: null, expected string or map"},
        {R"({"recordType":["chat"]})", "error: expected value at line 1 column 15",
         "error: invalid type: sequence, expected string or map"},
        {R"({"createdAt":1767225600000})",
         "error: invalid type: integer `1767225600000`, expected a string at line 1 column 26"},
        {R"({"chatTurns":[{"content":"x"}]})", "error: missing field `role` at line 1 column 29"},
        {R"({"chatTurns":null})", "error: invalid type: null, expected a sequence at line 1 column 17"},
        // Array form: polishedText and durationSeconds have no default and must stand.
        {R"(["r","2026-01-01T00:00:00.000Z","transcription","a",null,"a",[],null])", MINIMAL_RECORD_WRITTEN},
        {R"(["r","t"])", "error: invalid length 3, expected struct HistoryRecord with 9 elements at line 1 column 9"},
        {R"(["r","t","chat","a",null,"a"])",
         "error: invalid length 7, expected struct HistoryRecord with 9 elements at line 1 column 29"},
    });
}

// Unlike the dictionary section, an empty object or array is no default here: `records` must be
// present, though its list may be empty.
TEST(HistoryConfigReading, RecordsRequiredWhenSectionPresent) {
    run_golden<HistoryConfig>({
        {R"({})", "error: missing field `records` at line 1 column 2"},
        {R"([])", "error: invalid length 0, expected struct HistoryConfig with 1 element at line 1 column 2"},
        {R"({"records":[]})", R"({"records":[]})"},
    });
}

}  // namespace
}  // namespace murmo::config
