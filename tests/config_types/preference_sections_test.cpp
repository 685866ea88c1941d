// Reading and writing of the preference sections: second spellings, required keys,
// defaults for absent keys, the optional close action and the array forms.

#include <gtest/gtest.h>

#include "config/types/document_io.hpp"
#include "golden_support.hpp"

namespace murmo::config {
namespace {

using testing::GoldenCase;
using testing::run_golden;

// Keys stand in the order of the array form, so `["en",true,false]` fills the first three and
// leaves the last three to their defaults.
constexpr const char* GENERAL_EN =
    R"({"language":"en","autoStart":true,"minimizeToTray":false,"onboardingCompleted":false,"closeAction":null,"cloudSyncEnabled":false})";

// A duplicate is reported as soon as the second key is read, before its value:
// `{"close_action":"quit",` is 23 characters and the quoted `closeAction` 13 more, hence column
// 36. A missing key is noticed only at the closing brace, column 34 in that row. For a close
// action that is neither a string nor a one-member object, the text reader gives a plain syntax
// message and the value reader names what it found, so those rows need a third text. In array form
// closeAction may be left out, unlike the device id of AudioDeviceConfig.
TEST(GeneralConfigReading, CloseActionAndSecondSpellings) {
    run_golden<GeneralConfig>({
        // Absent and null close action both read as none and are written as null.
        {R"({"language":"en","autoStart":true,"minimizeToTray":false})", GENERAL_EN},
        {R"({"language":"en","autoStart":true,"minimizeToTray":false,"closeAction":null})", GENERAL_EN},
        // Second spellings fill the same keys and are written back in the first spelling.
        {R"({"language":"en","auto_start":true,"minimize_to_tray":false,"close_action":"minimize","cloud_sync_enabled":true,"onboarding_completed":true})",
         R"({"language":"en","autoStart":true,"minimizeToTray":false,"onboardingCompleted":true,"closeAction":"minimize","cloudSyncEnabled":true})"},
        // The one-member object form of an enumeration is written back as the string.
        {R"({"language":"en","autoStart":true,"minimizeToTray":false,"closeAction":{"quit":null}})",
         R"({"language":"en","autoStart":true,"minimizeToTray":false,"onboardingCompleted":false,"closeAction":"quit","cloudSyncEnabled":false})"},
        {R"({"language":"en","autoStart":true,"minimizeToTray":false,"closeAction":"Quit"})",
         "error: unknown variant `Quit`, expected `quit` or `minimize` at line 1 column 77"},
        {R"({"closeAction":{"quit":1}})", "error: invalid type: integer `1`, expected unit at line 1 column 24"},
        {R"({"closeAction":{}})", "error: expected value at line 1 column 17",
         "error: invalid value: map, expected map with a single key"},
        {R"({"closeAction":{"quit":null,"minimize":null}})", "error: expected value at line 1 column 27",
         "error: invalid value: map, expected map with a single key"},
        {R"({"closeAction":5})", "error: expected value at line 1 column 16",
         "error: invalid type: integer `5`, expected string or map"},
        {R"({"closeAction":true})", "error: expected value at line 1 column 16",
         "error: invalid type: boolean `true`, expected string or map"},
        // Both spellings of one key are a duplicate, named by the first spelling.
        {R"({"close_action":"quit","closeAction":"quit"})", "error: duplicate field `closeAction` at line 1 column 36"},
        {R"({"language":"en","autoStart":true})", "error: missing field `minimizeToTray` at line 1 column 34"},
        {R"({"autoStart":"yes"})", "error: invalid type: string \"yes\", expected a boolean at line 1 column 18"},
        {R"({"autoStart":1})", "error: invalid type: integer `1`, expected a boolean at line 1 column 14"},
        {R"({"language":null})", "error: invalid type: null, expected a string at line 1 column 16"},
        // Array form: the required elements must be there, the rest take their defaults.
        {R"(["en",true,false])", GENERAL_EN},
        {R"(["en",true])", "error: invalid length 2, expected struct GeneralConfig with 6 elements at line 1 column 11"},
        {R"("en")", "error: invalid type: string \"en\", expected struct GeneralConfig at line 1 column 4"},
    });
}

// Only `toggle` is required; the other two accelerators read as empty strings when absent, so a
// document that lacks them does not gain the built-in shortcuts. With a surplus array element the
// text reader stops where the fourth element starts, column 14, while the value reader already
// knows the whole length and reports 4.
TEST(HotkeyConfigReading, AbsentAcceleratorsAreEmptyNotDefaults) {
    run_golden<HotkeyConfig>({
        {R"({"toggle":"Alt+Period"})", R"({"toggle":"Alt+Period","toggleTranslate":"","toggleChat":""})"},
        {R"({"toggle":"Alt+Period","toggle_chat":"Alt+C"})",
         R"({"toggle":"Alt+Period","toggleTranslate":"","toggleChat":"Alt+C"})"},
        {R"({"toggleChat":"Alt+Space"})", "error: missing field `toggle` at line 1 column 26"},
        {R"({"toggle":"A","toggleChat":"B","toggle_chat":"C"})", "error: duplicate field `toggleChat` at line 1 column 44"},
        // A closing brace right after the repeated key still counts as read.
        {R"({"toggle":"A","toggle" })", "error: duplicate field `toggle` at line 1 column 24"},
        {R"({"toggle":"A" "toggleChat":"B"})", "error: expected `,` or `}` at line 1 column 15"},
        {R"(["A","B","C"])", R"({"toggle":"A","toggleTranslate":"B","toggleChat":"C"})"},
        {R"([])", "error: invalid length 0, expected struct HotkeyConfig with 3 elements at line 1 column 2"},
        {R"(["A","B","C","D"])", "error: trailing characters at line 1 column 14",
         "error: invalid length 4, expected fewer elements in array"},
        {R"(["A","B","C",])", "error: trailing comma at line 1 column 14",
         "error: invalid length 4, expected fewer elements in array"},
    });
    // These built-in accelerators come from `defaults()` alone. Changing a field's default so that
    // an absent key yields them would break the rows above.
    EXPECT_EQ(HotkeyConfig::defaults().toggle, "Alt+Period");
    EXPECT_EQ(HotkeyConfig::defaults().toggle_translate, "Alt+Slash");
    EXPECT_EQ(HotkeyConfig::defaults().toggle_chat, "Alt+Space");
}

// Values decoded through `decode_value` never had a text position, so the error must be the bare
// message with no line or column suffix.
TEST(HotkeyConfigReading, CommandArgumentGivesThePlainMessage) {
    // The key that is present is valid, so the failure comes only from the missing required
    // `toggle`.
    const auto decoded = decode_value<HotkeyConfig>(JsonValue::parse(R"({"toggleChat":"Alt+Space"})"));
    ASSERT_FALSE(decoded.has_value());
    EXPECT_EQ(decoded.error(), "missing field `toggle`");
    // One element is enough in array form, because both accelerators after `toggle` have defaults.
    const auto ok = decode_value<HotkeyConfig>(JsonValue::parse(R"(["Alt+K"])"));
    ASSERT_TRUE(ok.has_value());
    EXPECT_EQ(ok->toggle, "Alt+K");
}

// An absent key reads as none in object form, but the array form needs its element, even if it is
// null: `[null]` reads and `[]` fails. The same split holds for the description of a dictionary
// word and the duration of a history record.
TEST(AudioDeviceConfigReading, DeviceIsOptionalWithoutDefault) {
    run_golden<AudioDeviceConfig>({
        {R"({})", R"({"deviceId":null})"},
        {R"({"device_id":"USB Mic"})", R"({"deviceId":"USB Mic"})"},
        {R"([null])", R"({"deviceId":null})"},
        {R"([])", "error: invalid length 0, expected struct AudioDeviceConfig with 1 element at line 1 column 2"},
        {R"({"deviceId":3})", "error: invalid type: integer `3`, expected a string at line 1 column 13"},
        {R"([null,"x"])", "error: trailing characters at line 1 column 7",
         "error: invalid length 2, expected fewer elements in array"},
    });
    // A settings update merges `device_id` beside the always-written `deviceId`.
    const auto merged = JsonValue::parse(R"({"deviceId":null,"device_id":"USB Mic"})");
    // A null under the first spelling still counts as the key being given, so the second spelling
    // is a duplicate rather than a replacement. Code that merges settings has to remove or
    // overwrite `deviceId` before adding the other spelling. The input is already a value, so the
    // helper for values is called directly and no position is expected.
    EXPECT_EQ(testing::value_outcome<AudioDeviceConfig>(merged), "error: duplicate field `deviceId`");
}

// Second spellings are declared key by key, not derived from the name, so each section is tried
// with both a spelling it takes and one it does not. `model_id` is accepted here, and an absent
// provider becomes `volc` in object and array form alike.
TEST(SpeechPolishTranslationReading, KeysWithoutSecondSpelling) {
    run_golden<SttSettingsConfig>({
        {R"({"modelId":"m","language":"en"})", R"({"modelId":"m","language":"en","provider":"volc"})"},
        {R"(["m","en"])", R"({"modelId":"m","language":"en","provider":"volc"})"},
        {R"({"model_id":"m","language":"auto","provider":"sensevoice"})",
         R"({"modelId":"m","language":"auto","provider":"sensevoice"})"},
    });
    // `enable_punctuation` fills its key, but `custom_prompt` is an unknown key: its text is
    // dropped without an error and customPrompt stays empty. The second row shows that the filler
    // switch is required, while the prompt may be absent.
    run_golden<PolishSettingsConfig>({
        {R"({"enabled":true,"enable_punctuation":false,"enableFormatting":true,"enableFillerRemoval":false,"custom_prompt":"ignored"})",
         R"({"enabled":true,"enablePunctuation":false,"enableFormatting":true,"enableFillerRemoval":false,"customPrompt":""})"},
        {R"({"enabled":true,"enablePunctuation":true,"enableFormatting":true})",
         "error: missing field `enableFillerRemoval` at line 1 column 65"},
    });
    // An unknown spelling of a required key shows up as that key missing, not as an unknown key.
    // The error stands at the closing brace, column 42.
    run_golden<TranslationConfig>({
        {R"({"enabled":true,"target_language":"ja-JP"})", "error: missing field `targetLanguage` at line 1 column 42"},
        {R"([false,"de-DE"])", R"({"enabled":false,"targetLanguage":"de-DE"})"},
    });
}

}  // namespace
}  // namespace murmo::config
