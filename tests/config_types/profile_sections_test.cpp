// Reading and writing of the profile, Feishu contacts and statistics sections.

#include <gtest/gtest.h>

#include "golden_support.hpp"

namespace murmo::config {
namespace {

using testing::run_golden;

// The dictation seconds are a float and keep their fraction when written, so zero is `0.0` there
// and `0` in the counters.
constexpr const char* ZERO_STATS =
    R"({"totalCharsRaw":0,"totalDictationSeconds":0.0,"totalSessions":0,"totalJudgeCalls":0,"totalWordsLearned":0,"totalWordsUndone":0,"totalCorrections":0})";

// Each element of `interests` is checked, and the error points at the element itself: column 19 is
// the `1` after `["a",`. The row without a comma is not JSON, so only the text reader runs on it.
TEST(ProfileSectionsReading, EveryKeyHasADefault) {
    run_golden<UserProfileConfig>({
        {R"({})", R"({"occupation":"","interests":[],"bio":""})"},
        {R"([])", R"({"occupation":"","interests":[],"bio":""})"},
        {R"({"interests":["a",1]})", "error: invalid type: integer `1`, expected a string at line 1 column 19"},
        {R"({"interests":["a" "b"]})", "error: expected `,` or `]` at line 1 column 19"},
    });
    // An integer given for the seconds is accepted and written back as a float, 90 becoming
    // `90.0`. Counters are stricter: -1 is an integer out of range, 2.5 is the wrong type.
    // 18446744073709551616 is one above the u64 maximum, so it is held as a float and reported as
    // a floating point type, with its rounded digits. Null is refused for the seconds, and the
    // writer has to respect this for values that are not finite.
    run_golden<StatsConfig>({
        {R"({})", ZERO_STATS},
        {R"([])", ZERO_STATS},
        {R"({"totalCharsRaw":12,"totalDictationSeconds":90})",
         R"({"totalCharsRaw":12,"totalDictationSeconds":90.0,"totalSessions":0,"totalJudgeCalls":0,"totalWordsLearned":0,"totalWordsUndone":0,"totalCorrections":0})"},
        {R"({"totalSessions":-1})", "error: invalid value: integer `-1`, expected u64 at line 1 column 19"},
        {R"({"totalSessions":2.5})", "error: invalid type: floating point `2.5`, expected u64 at line 1 column 20"},
        {R"({"totalSessions":18446744073709551616})",
         "error: invalid type: floating point `18446744073709552000.0`, expected u64 at line 1 column 37"},
        {R"({"totalDictationSeconds":1e400})", "error: number out of range at line 1 column 30"},
        {R"({"totalDictationSeconds":null})", "error: invalid type: null, expected f64 at line 1 column 29"},
    });
}

// Only `enabled` is required, so `[true]` is a complete section and `[]` is not. Defaults also
// apply inside the list: the contact without a tone comes back as `formal`, while its given
// relationship is kept.
TEST(FeishuSectionReading, ContactsAndDefaults) {
    run_golden<FeishuConfig>({
        {R"({})", "error: missing field `enabled` at line 1 column 2"},
        {R"({"enabled":true})", R"({"enabled":true,"appId":"","contacts":[]})"},
        {R"([true])", R"({"enabled":true,"appId":"","contacts":[]})"},
        {R"([])", "error: invalid length 0, expected struct FeishuConfig with 3 elements at line 1 column 2"},
        {R"({"enabled":false,"contacts":[{"chatId":"c","displayName":"Li","relationship":"friend"}]})",
         R"({"enabled":false,"appId":"","contacts":[{"chatId":"c","displayName":"Li","relationship":"friend","tone":"formal"}]})"},
    });
    // The first two keys are required and the last two have defaults, which makes `["c","Li"]` the
    // shortest array accepted. A default stands in for an absent key only, so a null tone is an
    // error.
    run_golden<ContactProfile>({
        {R"(["c","Li"])", R"({"chatId":"c","displayName":"Li","relationship":"colleague","tone":"formal"})"},
        {R"({"chatId":"c","displayName":"Li"})", R"({"chatId":"c","displayName":"Li","relationship":"colleague","tone":"formal"})"},
        {R"({})", "error: missing field `chatId` at line 1 column 2"},
        {R"(["c"])", "error: invalid length 1, expected struct ContactProfile with 4 elements at line 1 column 5"},
        {R"({"chatId":"c","displayName":"Li","tone":null})", "error: invalid type: null, expected a string at line 1 column 44"},
    });
}

}  // namespace
}  // namespace murmo::config
