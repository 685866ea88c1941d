// Whether a parsed value reads back as a record already held, answered without reading it:
// "yes" must mean that reading gives exactly that record, and the forms the pages send back
// (the written form, numbers as JavaScript writes them) must answer "yes".

#include <gtest/gtest.h>

#include "config/types/document_io.hpp"
#include "support/test_env.hpp"

namespace murmo::config {
namespace {

// A false `reads_as` means the quick answer must be no. It does not say that reading the value
// fails or gives another record.
struct Case {
    // Borrowed, not owned: the text must outlive the case, which holds for literals and for
    // strings kept in a vector that no longer changes.
    const char* json;
    bool reads_as;
};

// Each case is checked in both directions that matter: the answer itself and, for a yes, that a
// real read gives the held record.
template <class Record>
void check_cases(const Record& held, const std::vector<Case>& cases) {
    for (const auto& c : cases) {
        const auto value = JsonValue::parse(c.json);
        EXPECT_EQ(reads_as(value, held), c.reads_as) << c.json;
        // A wrong yes would treat a changed record as unchanged, so a yes is compared with the
        // reader. A no is left alone, because it may also mean a form that is simply left to the
        // reader.
        if (c.reads_as) {
            EXPECT_EQ(decode_value<Record>(value), held) << c.json;
        }
    }
}

// Starts from one chat record and varies one thing at a time in its JSON, so a wrong answer points
// at a single key or form. The polished text and the quality flag stay at their initial values,
// which lets the rows that omit those keys still match.
TEST(ReadsAs, AHistoryRecordOnlyWhenReadingGivesExactlyIt) {
    HistoryRecord held;
    held.id = "1767225600000-abc123";
    held.created_at = "2026-01-01T00:00:00.000Z";
    held.record_type = RecordType::Chat;
    held.raw_text = "明天几点";
    held.injected_text = "";
    held.chat_turns = {{"user", "明天几点"}, {"assistant", "十点"}};
    held.duration_seconds = 12.0;
    // Kept as a bare member without braces, so it can be placed at any point of an object. The
    // array row at the end cuts off the key and uses only the list.
    const std::string turns = R"("chatTurns":[{"role":"user","content":"明天几点"},{"role":"assistant","content":"十点"}])";
    // Ends in a comma, so whatever is passed to `with` has to begin with a key, and `with` adds
    // the closing brace.
    const std::string head = R"({"id":"1767225600000-abc123","createdAt":"2026-01-01T00:00:00.000Z","rawText":"明天几点","injectedText":"",)";
    auto with = [&](const std::string& rest) { return head + rest + "}"; };
    // An omitted duration reads as none and must not match the held 12.0, whereas an omitted
    // polished text does match. An empty polished text differs from none, so it is a no. The turn
    // given as an array is also a no, although array forms are readable.
    const std::vector<std::string> texts = {
        with(R"("recordType":"chat","polishedText":null,)" + turns + R"(,"durationSeconds":12.0,"poorQuality":false)"),
        // As a page sends it back: 12.0 written by JavaScript as 12, an unknown key kept,
        // the keys with defaults left out.
        with(R"("recordType":"chat",)" + turns + R"(,"durationSeconds":12,"note":{"x":[1]})"),
        with(R"("recordType":"chat",)" + turns + R"(,"durationSeconds":12.5)"),
        with(R"("recordType":"chat",)" + turns + R"(,"durationSeconds":12,"poorQuality":true)"),
        with(R"("recordType":"chat",)" + turns + R"(,"durationSeconds":null)"),
        with(R"("recordType":"chat",)" + turns),
        with(R"("recordType":"Chat",)" + turns + R"(,"durationSeconds":12)"),
        // Read as this record, but in a form left to the reader.
        with(R"("recordType":{"chat":null},)" + turns + R"(,"durationSeconds":12)"),
        with(R"("recordType":"chat","polishedText":"",)" + turns + R"(,"durationSeconds":12)"),
        with(R"("recordType":"chat","chatTurns":[{"role":"user","content":"明天几点"}],"durationSeconds":12)"),
        with(R"("recordType":"chat","chatTurns":[{"role":"user","content":"明天几点"},["assistant","十点"]],"durationSeconds":12)"),
        R"({"createdAt":"2026-01-01T00:00:00.000Z","recordType":"chat","rawText":"明天几点","injectedText":"",)" + turns +
            R"(,"durationSeconds":12})",
        R"(["1767225600000-abc123","2026-01-01T00:00:00.000Z","chat","明天几点",null,"",)" +
            turns.substr(std::string(R"("chatTurns":)").size()) + ",12]",
    };
    // Paired with `texts` by position, so a row added or moved there needs the same change here.
    const std::vector<bool> expected = {true, true, false, false, false, false, false, false, false, false, false, false, false};
    // The loop below indexes `expected` with positions of `texts`, so unequal lengths must end the
    // test before it could read past the end.
    ASSERT_EQ(texts.size(), expected.size());
    std::vector<Case> cases;
    // Stores pointers into the strings of `texts`, which is const and lives until the end of the
    // test, so they stay valid during the check.
    for (std::size_t i = 0; i < texts.size(); ++i) cases.push_back({texts[i].c_str(), expected[i]});
    check_cases(held, cases);
}

TEST(ReadsAs, ADictionaryWord) {
    DictionaryWord held{"w1", "Murmo", "manual", std::nullopt, 7};
    check_cases(held, {
                          {R"({"id":"w1","text":"Murmo","source":"manual","frequency":7})", true},
                          {R"({"id":"w1","text":"Murmo","source":"manual","description":null,"frequency":7})", true},
                          {R"({"id":"w1","text":"Murmo","source":"manual","description":"","frequency":7})", false},
                          {R"({"id":"w1","text":"Murmo","source":"manual"})", false},
                          {R"({"id":"w1","text":"Murmo","source":"manual","frequency":7.0})", false},
                          {R"({"id":"w1","text":"murmo","source":"manual","frequency":7})", false},
                          {R"(["w1","Murmo","manual",null,7])", false},
                      });
    // With 0 held, the same text without a frequency turns from no to yes. `-0` also reads as 0,
    // and -1 is outside u32.
    held.frequency = 0;
    check_cases(held, {{R"({"id":"w1","text":"Murmo","source":"manual"})", true},
                       {R"({"id":"w1","text":"Murmo","source":"manual","frequency":-0})", true},
                       {R"({"id":"w1","text":"Murmo","source":"manual","frequency":-1})", false}});
}

TEST(ReadsAs, EveryStoredRecordInTheFormsThePagesSendBack) {
    const auto document =
        parse_app_config(test::read_file(test::source_dir() / "tests/config_types/fixtures/realistic_document.json"))
            .value();
    // Without these two checks, an empty fixture would let the loops below pass without testing
    // anything.
    ASSERT_FALSE(document.history.records.empty());
    ASSERT_FALSE(document.dictionary.words.empty());
    // The value form, and the compact text the pages receive parsed again.
    for (const auto& record : document.history.records) {
        // Checks the value built directly from the record. The next line goes through text, where
        // number kinds are decided anew by the parser, so both routes are needed.
        EXPECT_TRUE(reads_as(to_value(record), record)) << record.id;
        EXPECT_TRUE(reads_as(JsonValue::parse(to_compact_text(record)), record)) << record.id;
    }
    // Words differ from history records in their u32 frequency and in a description that is left
    // out when there is none, so they get the same two checks.
    for (const auto& word : document.dictionary.words) {
        EXPECT_TRUE(reads_as(to_value(word), word)) << word.id;
        EXPECT_TRUE(reads_as(JsonValue::parse(to_compact_text(word)), word)) << word.id;
    }
}

}  // namespace
}  // namespace murmo::config
