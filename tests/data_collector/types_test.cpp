/*
 * Pins down the JSON text of the collected records in both directions. Three constants hold one
 * complete line each for a session, a judge sample and a correction. Writer tests expect exactly
 * that text, and reader tests parse the same lines, whole or with one part changed, and check the
 * error or the default that results. Because both sides share the constants, a change to a key or
 * to the key order has to be made there first. The last test covers how a clock time becomes a
 * record's timestamp.
 */
#include "data_collector/types.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "fixtures.hpp"

namespace murmo::data_collector {
namespace {

// What the session fixture writes for this id, with the keys in writing order. The timestamp is a
// string of digits, not a number, and the reader insists on that.
const std::string kSessionLine =
    R"({"id":"3f1c2a9e-8b7d-4c6e-9f0a-1b2c3d4e5f60","timestamp":"1765900000123","durationSeconds":2.5,)"
    R"("sttProvider":"sensevoice","mode":"dictation","rawText":"今天开会","polishedText":"今天开会。",)"
    R"("finalText":"今天开会。","injectionSuccess":true,"dictionaryHitCount":1,"dictionaryHits":["开会"],)"
    R"("hotwords":["开会","murmo"],"polishEnabled":true,"translationEnabled":false})";

const std::string kJudgeLine =
    R"({"id":"j-1","timestamp":"1765900000456","sessionId":null,"rawText":"say \"hi\"\n","polishedText":"",)"
    R"("injectedText":"tab\there \u0001","hotwords":[],"dictionaryHits":[],"editSnapshots":["a","b\\c"],)"
    R"("judgeOutput":["Murmo"],"acceptedWords":["Murmo"],"filteredExisting":[],"userUndone":false})";

// The hotwords list is empty here, so the writer test has to clear the one the fixture fills in.
const std::string kCorrectionLine =
    R"({"id":"c-1","timestamp":"1765900000456","sessionId":"s-1","rawText":"叫 murmo","polishedText":"叫 murmo。",)"
    R"("injectedText":"叫 murmo。","finalEditedText":"叫 Murmo。","hotwords":[],"dictionaryHits":[],)"
    R"("learnedWords":["Murmo"]})";

// Changes the first occurrence only. Text that is not found fails the test, because an unedited
// line would otherwise be parsed as if it were the damaged one.
std::string replaced(std::string text, const std::string& from, const std::string& to) {
    auto at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos) text.replace(at, from.size(), to);
    return text;
}

TEST(RecordWriterTest, EachRecordHasItsExactCompactForm) {
    auto session = testing::session("3f1c2a9e-8b7d-4c6e-9f0a-1b2c3d4e5f60");
    EXPECT_EQ(to_json_text(session), kSessionLine);

    // Fields not set here show their defaults in the expected line: empty polished text, null
    // session id, empty lists and a false undo flag.
    JudgeSample judge;
    judge.id = "j-1";
    judge.timestamp = "1765900000456";
    judge.raw_text = "say \"hi\"\n";
    judge.injected_text = "tab\there \x01";
    judge.edit_snapshots = {"a", "b\\c"};
    judge.judge_output = {"Murmo"};
    judge.accepted_words = {"Murmo"};
    EXPECT_EQ(to_json_text(judge), kJudgeLine);

    auto pair = testing::correction("c-1");
    pair.hotwords.clear();
    EXPECT_EQ(to_json_text(pair), kCorrectionLine);

    // Filled in by position, so the order of the struct's fields matters. The seventh, tenth and
    // twelfth values are absent and come out as null for wsConnectMs, polishMs and chatMs.
    LatencyRecord latency{"l-1", "",  "s-1",        "volc", "chat",       1200, std::nullopt,
                          80,    950, std::nullopt, 12,     std::nullopt, 3400};
    EXPECT_EQ(to_json_text(latency),
              R"({"id":"l-1","timestamp":"","sessionId":"s-1","sttProvider":"volc","mode":"chat",)"
              R"("recordingDurationMs":1200,"wsConnectMs":null,"asrFirstResponseMs":80,"asrFinalMs":950,)"
              R"("polishMs":null,"translateMs":12,"chatMs":null,"totalProcessingMs":3400})");
}

// A whole number keeps its ".0" and a small exponent is not padded, so 1e-7 does not become 1e-07.
// JSON has no infinity or NaN, so both are written as null.
TEST(RecordWriterTest, FloatsAreShortestAndNonFiniteIsNull) {
    auto record = testing::session("s");
    const std::pair<double, std::string> cases[] = {
        {3.0, "3.0"},           {0.1, "0.1"}, {1e-7, "1e-7"}, {std::numeric_limits<double>::infinity(), "null"},
        {std::nan(""), "null"},
    };
    for (const auto& [value, written] : cases) {
        record.duration_seconds = value;
        auto text = to_json_text(record);
        // The comma is part of the search so that the number must end there: 0.1 followed by more
        // digits would not match.
        EXPECT_NE(text.find(R"("durationSeconds":)" + written + ","), std::string::npos) << text;
        auto back = parse_record<SessionRecord>(text);
        ASSERT_TRUE(back) << back.error();
        // The null written for a non-finite value reads back as no duration, so the original
        // infinity or NaN is lost.
        EXPECT_EQ(back->duration_seconds.has_value(), std::isfinite(value));
    }
}

TEST(RecordWriterTest, MalformedUtf8BecomesReplacementCharacters) {
    // The byte ff cannot occur in UTF-8 and gives one replacement character. The bytes e4 bd begin
    // a three-byte character that is cut off, and together they give one more, so three bad bytes
    // become two replacements.
    auto record = testing::session("s", std::string("ab\xff") + "\xe4\xbd");
    auto text = to_json_text(record);
    EXPECT_NE(text.find("\"rawText\":\"ab\xEF\xBF\xBD\xEF\xBF\xBD\""), std::string::npos) << text;
    // The reader refuses a line that is not valid UTF-8, so the replacement is what keeps such a
    // record readable.
    EXPECT_TRUE(parse_record<SessionRecord>(text));
}

TEST(RecordWriterTest, EnvelopesCarryTheKindAndThePayload) {
    EXPECT_EQ(to_json_text(DataRecord::history_delete("h-1")), R"({"type":"HistoryDelete","data":{"id":"h-1"}})");
    EXPECT_EQ(to_json_text(DataRecord::dictionary_delete("w-1")), R"({"type":"DictionaryDelete","data":{"id":"w-1"}})");

    config::HistoryRecord entry;
    entry.id = "h-2";
    entry.created_at = "2026-01-02T03:04:05Z";
    entry.raw_text = "原文";
    entry.polished_text = "润色";
    entry.injected_text = "润色";
    entry.duration_seconds = 1.5;
    entry.poor_quality = true;
    // The payload keys are in alphabetical order here, unlike a session's. The empty chat list and
    // the default record type are written although they were not set.
    EXPECT_EQ(to_json_text(DataRecord::history_record(entry)),
              R"({"type":"HistoryRecord","data":{"chatTurns":[],"createdAt":"2026-01-02T03:04:05Z",)"
              R"("durationSeconds":1.5,"id":"h-2","injectedText":"润色","polishedText":"润色","poorQuality":true,)"
              R"("rawText":"原文","recordType":"transcription"}})");

    // The absent fourth value is left out of the payload altogether, whereas a session's absent
    // duration is written as null.
    config::DictionaryWord word{"w-2", "Murmo", "auto", std::nullopt, 3};
    EXPECT_EQ(to_json_text(DataRecord::dictionary_word(word)),
              R"({"type":"DictionaryWord","data":{"frequency":3,"id":"w-2","source":"auto","text":"Murmo"}})");

    // The elements are joined by a bare comma with no white space, and an empty list still gives a
    // valid array.
    EXPECT_EQ(to_json_array_text({DataRecord::session(testing::session("3f1c2a9e-8b7d-4c6e-9f0a-1b2c3d4e5f60")),
                                  DataRecord::history_delete("h-1")}),
              "[{\"type\":\"Session\",\"data\":" + kSessionLine + R"(},{"type":"HistoryDelete","data":{"id":"h-1"}}])");
    EXPECT_EQ(to_json_array_text({}), "[]");
}

// Reading and writing again must give the same bytes, so a field that the reader dropped or
// altered would show up here.
TEST(RecordReaderTest, WrittenLinesReadBackToTheSameText) {
    EXPECT_EQ(to_json_text(parse_record<SessionRecord>(kSessionLine).value()), kSessionLine);
    EXPECT_EQ(to_json_text(parse_record<JudgeSample>(kJudgeLine).value()), kJudgeLine);
    EXPECT_EQ(to_json_text(parse_record<CorrectionPair>(kCorrectionLine).value()), kCorrectionLine);
}

struct ReadCase {
    const char* what;
    std::string line;
    std::string error;  // empty: the read succeeds
};

// The expected error is compared as a prefix, so extra detail after it is accepted. A line that
// parses although it should fail ends the helper, and the cases after it are not tried.
template <class T>
void expect_reads(const std::vector<ReadCase>& cases) {
    for (const auto& c : cases) {
        auto read = parse_record<T>(c.line);
        if (c.error.empty()) {
            // The message is evaluated only when the check fails, so the error is not asked for
            // after a successful read.
            EXPECT_TRUE(read) << c.what << ": " << read.error();
        } else {
            ASSERT_FALSE(read) << c.what;
            EXPECT_EQ(read.error().substr(0, c.error.size()), c.error) << c.what << ": " << read.error();
        }
    }
}

TEST(RecordReaderTest, SessionLines) {
    const std::string& s = kSessionLine;
    // Missing and null are different things: without the hotwords key the list is empty, but
    // hotwords set to null is an error. The hit count must fit 32 unsigned bits, so 4294967296,
    // one more than the largest value, is refused as well as -1. Unknown keys are skipped, but a
    // repeated known key is an error.
    expect_reads<SessionRecord>({
        {"whole", s, ""},
        {"white space around", " \t" + s + "\r\n ", ""},
        {"unknown key", replaced(s, R"("mode")", R"("extra":{"x":[1]},"mode")"), ""},
        {"no lists", replaced(replaced(s, R"("dictionaryHits":["开会"],)", ""), R"("hotwords":["开会","murmo"],)", ""),
         ""},
        {"empty timestamp", replaced(s, R"("1765900000123")", R"("")"), ""},
        {"no hit count", replaced(s, R"("dictionaryHitCount":1,)", ""), "missing field `dictionaryHitCount`"},
        {"negative hit count", replaced(s, R"("dictionaryHitCount":1)", R"("dictionaryHitCount":-1)"),
         "invalid value: integer `-1`, expected u32"},
        {"hit count past 32 bits", replaced(s, R"("dictionaryHitCount":1)", R"("dictionaryHitCount":4294967296)"),
         "invalid value: integer `4294967296`, expected u32"},
        {"numeric timestamp", replaced(s, R"("1765900000123")", "1765900000123"),
         "invalid type: integer `1765900000123`, expected a string"},
        {"duplicate key", replaced(s, R"("mode")", R"("id":"x","mode")"), "duplicate field `id`"},
        {"null in required", replaced(s, R"("mode":"dictation")", R"("mode":null)"),
         "invalid type: null, expected a string"},
        {"null in defaulted", replaced(s, R"("hotwords":["开会","murmo"])", R"("hotwords":null)"),
         "invalid type: null, expected a sequence"},
        {"trailing text", s + " x", "trailing characters"},
        {"not an object", "5", "invalid type: integer `5`, expected struct SessionRecord"},
        {"not UTF-8", replaced(s, "今天", "\xff"), "stream did not contain valid UTF-8"},
    });

    auto bare = parse_record<SessionRecord>(
                    replaced(replaced(s, R"("dictionaryHits":["开会"],)", ""), R"("hotwords":["开会","murmo"],)", ""))
                    .value();
    EXPECT_TRUE(bare.dictionary_hits.empty());
    EXPECT_TRUE(bare.hotwords.empty());
    // For the duration, null and a missing key mean the same: no value.
    EXPECT_FALSE(parse_record<SessionRecord>(replaced(s, "2.5", "null")).value().duration_seconds);
    EXPECT_FALSE(parse_record<SessionRecord>(replaced(s, R"("durationSeconds":2.5,)", "")).value().duration_seconds);
}

TEST(RecordReaderTest, JudgeSampleLines) {
    const std::string full = replaced(kJudgeLine, R"("sessionId":null)", R"("sessionId":"s-9")");
    // Both texts may be missing from a judge sample, but the undo flag and the accepted words may
    // not.
    expect_reads<JudgeSample>({
        {"no texts", replaced(replaced(full, R"("rawText":"say \"hi\"\n",)", ""), R"("polishedText":"",)", ""), ""},
        {"no userUndone", replaced(full, R"(,"userUndone":false)", ""), "missing field `userUndone`"},
        {"no acceptedWords", replaced(full, R"("acceptedWords":["Murmo"],)", ""), "missing field `acceptedWords`"},
    });

    auto no_texts = parse_record<JudgeSample>(
                        replaced(replaced(full, R"("rawText":"say \"hi\"\n",)", ""), R"("polishedText":"",)", ""))
                        .value();
    EXPECT_EQ(no_texts.raw_text, "");
    EXPECT_EQ(no_texts.polished_text, "");

    // A dropped key and an absent session id come back as the record's full form.
    for (const auto& line : {replaced(kJudgeLine, R"("sessionId":null,)", R"("note":1,)"), kJudgeLine}) {
        auto sample = parse_record<JudgeSample>(line).value();
        EXPECT_FALSE(sample.session_id);
        // The unknown key is not carried over, and the missing session id is written as null, so
        // both inputs end as the same line.
        EXPECT_EQ(to_json_text(sample), kJudgeLine);
    }
}

TEST(RecordReaderTest, CorrectionLines) {
    // Stricter than a judge sample: the raw text is required here, and only the polished text may
    // be missing.
    expect_reads<CorrectionPair>({
        {"no rawText", replaced(kCorrectionLine, R"("rawText":"叫 murmo",)", ""), "missing field `rawText`"},
        {"no polishedText", replaced(kCorrectionLine, R"("polishedText":"叫 murmo。",)", ""), ""},
        {"no learnedWords", replaced(kCorrectionLine, R"(,"learnedWords":["Murmo"])", ""),
         "missing field `learnedWords`"},
    });
    EXPECT_EQ(parse_record<CorrectionPair>(replaced(kCorrectionLine, R"("polishedText":"叫 murmo。",)", ""))
                  .value()
                  .polished_text,
              "");
}

TEST(RecordTimestampTest, MillisecondsSinceTheEpochOrEmptyBefore) {
    using namespace std::chrono;
    // The extra 999 microseconds are cut off and not rounded up, so the result stays at ...123.
    EXPECT_EQ(record_timestamp(system_clock::time_point(milliseconds(1765900000123) + microseconds(999))),
              "1765900000123");
    EXPECT_EQ(record_timestamp(system_clock::time_point(seconds(0))), "0");
    // The empty string stands for a time before the epoch, so the epoch itself has to be written
    // as "0". The session reader accepts an empty timestamp.
    EXPECT_EQ(record_timestamp(system_clock::time_point(-seconds(1))), "");
}

}  // namespace
}  // namespace murmo::data_collector
