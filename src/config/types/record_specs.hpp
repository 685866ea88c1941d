/*
 * Maps the keys of the document to struct members through constexpr tuples, one RecordSpec per
 * struct, with an EnumSpec for each enumeration. The reader and the matcher walk these tuples at
 * compile time, so a member without an entry is neither filled nor compared. Each entry comes from
 * one of four small makers that set the absent rule and the default function together. A change to
 * the order of a tuple changes the array form, where a value is known only by its position. The
 * IsRecord and IsEnum concepts pick the matching read overloads by asking whether a specialisation
 * exists.
 */
#pragma once
// The key tables of every record of the settings document: for each key, in declaration
// order (the order of writing and of the array form), its first spelling, its second
// spelling if any, the member it fills and what an absent key becomes.

#include <array>
#include <string>
#include <string_view>
#include <tuple>

#include "config/types/app_config.hpp"

namespace murmo::config::detail {

// The reader branches on this with `if constexpr`, so the rule of a field is fixed at compile
// time. None differs from Default only in the array form, where a missing element is an error.
enum class WhenAbsent {
    Required,  // reading fails with "missing field"
    Default,   // takes its default, in the object and the array form alike
    None,      // optional: none in the object form; the array form must still hold it
};

// The views point at string literals and the default is a plain function pointer, which lets whole
// tuples of these be constexpr.
template <class Record, class T>
struct FieldSpec {
    std::string_view name;
    std::string_view alias;  // empty: no second spelling
    T Record::*member;
    WhenAbsent absent;
    // Null unless `absent` is Default, so it may be called only in that case.
    T (*make_default)();
    bool omitted_when_none;  // written only when present
};

// The alias comes last so that it can be left out; an empty one means a single spelling.
template <class R, class T>
constexpr FieldSpec<R, T> required(std::string_view name, T R::*member, std::string_view alias = {}) {
    return {name, alias, member, WhenAbsent::Required, nullptr, false};
}
// T is deduced from the member and from the function, and both must agree exactly. An optional
// member therefore needs value_initialised<std::optional<...>>, not the function for the inner
// type.
template <class R, class T>
constexpr FieldSpec<R, T> defaulted(std::string_view name, T R::*member, T (*make)(), std::string_view alias = {}) {
    return {name, alias, member, WhenAbsent::Default, make, false};
}
template <class R, class T>
constexpr FieldSpec<R, T> optional(std::string_view name, T R::*member, std::string_view alias = {}) {
    return {name, alias, member, WhenAbsent::None, nullptr, false};
}
// Takes no second spelling. An absent key reads as none, just as with optional(); the two differ
// in the flag for writing.
template <class R, class T>
constexpr FieldSpec<R, T> present_only(std::string_view name, T R::*member) {
    return {name, {}, member, WhenAbsent::None, nullptr, true};
}

// Gives false, 0, an empty string or list, or no value. For a record the member initialisers run,
// so the result is its default state and not all zeros.
template <class T>
T value_initialised() {
    return T{};
}
inline bool always_true() { return true; }

// Specialised for each record: its name in error texts, its array-form text and its keys.
template <class Record>
struct RecordSpec;

// False for types without a specialisation, since the primary template is only declared. This
// keeps the record overloads of read_value apart from those for strings, numbers and lists.
template <class T>
concept IsRecord = requires { RecordSpec<T>::fields; };

// Specialised for each enumeration: its value names in declaration order.
template <class Enum>
struct EnumSpec;

template <>
struct EnumSpec<CloseAction> {
    // The position is the enumerator's value: Quit is 0 and Minimize is 1. The reader casts the
    // position back and the matcher indexes with the enumerator, so a new enumerator needs its
    // name at the same place.
    static constexpr std::array<std::string_view, 2> names{"quit", "minimize"};
    // Written by hand for error texts; it has to follow any change to `names`.
    static constexpr std::string_view expected = "`quit` or `minimize`";
};

template <>
struct EnumSpec<RecordType> {
    // "transcription" stands at 0, which is also what value_initialised<RecordType> gives, so a
    // history record without a recordType counts as a transcription.
    static constexpr std::array<std::string_view, 2> names{"transcription", "chat"};
    static constexpr std::string_view expected = "`transcription` or `chat`";
};

template <class T>
concept IsEnum = requires { EnumSpec<T>::names; };

// --- preference sections ---

template <>
struct RecordSpec<GeneralConfig> {
    using R = GeneralConfig;
    // Handed to the source by begin_record when the reading of this record starts.
    static constexpr std::string_view name = "struct GeneralConfig";
    // The count is typed by hand and appears in "invalid length" errors. It must be changed
    // together with the tuple below; nothing checks that the two agree.
    static constexpr std::string_view array_text = "struct GeneralConfig with 6 elements";
    // The first three keys must be present even though the struct has initialisers for them.
    // closeAction is defaulted rather than optional, so the array form may stop before it:
    // ["zh-CN", false, true] reads with no close action and both later flags false.
    static constexpr auto fields = std::make_tuple(
        required("language", &R::language),
        required("autoStart", &R::auto_start, "auto_start"),
        required("minimizeToTray", &R::minimize_to_tray, "minimize_to_tray"),
        defaulted("onboardingCompleted", &R::onboarding_completed, &value_initialised<bool>, "onboarding_completed"),
        defaulted("closeAction", &R::close_action, &value_initialised<std::optional<CloseAction>>, "close_action"),
        defaulted("cloudSyncEnabled", &R::cloud_sync_enabled, &value_initialised<bool>, "cloud_sync_enabled"));
};

template <>
struct RecordSpec<HotkeyConfig> {
    using R = HotkeyConfig;
    static constexpr std::string_view name = "struct HotkeyConfig";
    static constexpr std::string_view array_text = "struct HotkeyConfig with 3 elements";
    // An absent toggleTranslate or toggleChat becomes the empty string, which means no hotkey, and
    // not the "Alt+Slash" or "Alt+Space" of the member initialisers. Using those here would switch
    // hotkeys on for documents that never mention them.
    static constexpr auto fields = std::make_tuple(
        required("toggle", &R::toggle),
        defaulted("toggleTranslate", &R::toggle_translate, &value_initialised<std::string>, "toggle_translate"),
        defaulted("toggleChat", &R::toggle_chat, &value_initialised<std::string>, "toggle_chat"));
};

template <>
struct RecordSpec<AudioDeviceConfig> {
    using R = AudioDeviceConfig;
    static constexpr std::string_view name = "struct AudioDeviceConfig";
    static constexpr std::string_view array_text = "struct AudioDeviceConfig with 1 element";
    // The object {} reads as no device, but the array [] fails with "invalid length 0, expected
    // struct AudioDeviceConfig with 1 element"; the array form has to say [null].
    static constexpr auto fields = std::make_tuple(optional("deviceId", &R::device_id, "device_id"));
};

template <>
struct RecordSpec<SttSettingsConfig> {
    using R = SttSettingsConfig;
    static constexpr std::string_view name = "struct SttSettingsConfig";
    static constexpr std::string_view array_text = "struct SttSettingsConfig with 3 elements";
    // Only the provider may be missing, and its value then comes from default_stt_provider(), not
    // from the member initialiser.
    static constexpr auto fields = std::make_tuple(
        required("modelId", &R::model_id, "model_id"),
        required("language", &R::language),
        defaulted("provider", &R::provider, &default_stt_provider));
};

template <>
struct RecordSpec<PolishSettingsConfig> {
    using R = PolishSettingsConfig;
    static constexpr std::string_view name = "struct PolishSettingsConfig";
    static constexpr std::string_view array_text = "struct PolishSettingsConfig with 5 elements";
    // customPrompt is known in one spelling only. A key "custom_prompt" counts as unknown, is
    // skipped, and leaves the prompt empty.
    static constexpr auto fields = std::make_tuple(
        required("enabled", &R::enabled),
        required("enablePunctuation", &R::enable_punctuation, "enable_punctuation"),
        required("enableFormatting", &R::enable_formatting, "enable_formatting"),
        required("enableFillerRemoval", &R::enable_filler_removal, "enable_filler_removal"),
        defaulted("customPrompt", &R::custom_prompt, &value_initialised<std::string>));
};

template <>
struct RecordSpec<TranslationConfig> {
    using R = TranslationConfig;
    static constexpr std::string_view name = "struct TranslationConfig";
    static constexpr std::string_view array_text = "struct TranslationConfig with 2 elements";
    // Both keys are needed once the section is present. An absent section is a different case: the
    // AppConfig table then takes TranslationConfig::defaults().
    static constexpr auto fields = std::make_tuple(
        required("enabled", &R::enabled),
        required("targetLanguage", &R::target_language));
};

// --- service and account sections ---

template <>
struct RecordSpec<AiProviderConfig> {
    using R = AiProviderConfig;
    static constexpr std::string_view name = "struct AiProviderConfig";
    static constexpr std::string_view array_text = "struct AiProviderConfig with 8 elements";
    // Of these keys only baseUrl has a second spelling. The three models for single tasks and the
    // key become empty strings when absent, while an absent useBuiltin becomes true.
    static constexpr auto fields = std::make_tuple(
        required("provider", &R::provider),
        required("baseUrl", &R::base_url, "base_url"),
        required("model", &R::model),
        defaulted("apiKey", &R::api_key, &value_initialised<std::string>),
        defaulted("polishModel", &R::polish_model, &value_initialised<std::string>),
        defaulted("translationModel", &R::translation_model, &value_initialised<std::string>),
        defaulted("chatModel", &R::chat_model, &value_initialised<std::string>),
        defaulted("useBuiltin", &R::use_builtin, &always_true));
};

template <>
struct RecordSpec<VolcAsrConfig> {
    using R = VolcAsrConfig;
    static constexpr std::string_view name = "struct VolcAsrConfig";
    static constexpr std::string_view array_text = "struct VolcAsrConfig with 5 elements";
    // Once the section is present, appId and accessToken must be there, though empty strings will
    // do. resourceId and useBuiltin can be left out in both forms.
    static constexpr auto fields = std::make_tuple(
        required("enabled", &R::enabled),
        required("appId", &R::app_id, "app_id"),
        required("accessToken", &R::access_token, "access_token"),
        defaulted("resourceId", &R::resource_id, &default_volc_resource_id),
        defaulted("useBuiltin", &R::use_builtin, &always_true));
};

template <>
struct RecordSpec<UserSummary> {
    using R = UserSummary;
    static constexpr std::string_view name = "struct UserSummary";
    static constexpr std::string_view array_text = "struct UserSummary with 5 elements";
    // The two optional members use defaulted() and not optional(), so an array of three elements
    // is accepted and leaves both without a value.
    static constexpr auto fields = std::make_tuple(
        required("sub", &R::sub),
        required("username", &R::username),
        required("email", &R::email),
        defaulted("nickname", &R::nickname, &value_initialised<std::optional<std::string>>),
        defaulted("avatarUrl", &R::avatar_url, &value_initialised<std::optional<std::string>>));
};

// The table needs a function that returns the exact member type, so the constants are wrapped and
// a new string is made for each use.
inline std::string default_auth_server_url() { return DEFAULT_AUTH_SERVER_URL; }
inline std::string builtin_client_id() { return BUILTIN_OAUTH_CLIENT_ID; }

template <>
struct RecordSpec<AuthConfig> {
    using R = AuthConfig;
    static constexpr std::string_view name = "struct AuthConfig";
    static constexpr std::string_view array_text = "struct AuthConfig with 5 elements";
    // Every key has a default, so both {} and [] are accepted. A user that is present and not null
    // is read through the UserSummary table, and a required key missing there fails the whole
    // read.
    static constexpr auto fields = std::make_tuple(
        defaulted("serverUrl", &R::server_url, &default_auth_server_url),
        defaulted("clientId", &R::client_id, &builtin_client_id),
        defaulted("user", &R::user, &value_initialised<std::optional<UserSummary>>),
        defaulted("expiresAt", &R::expires_at, &value_initialised<std::optional<std::int64_t>>),
        defaulted("provider", &R::provider, &default_auth_provider));
};

// --- history and dictionary ---

template <>
struct RecordSpec<DictionaryWord> {
    using R = DictionaryWord;
    static constexpr std::string_view name = "struct DictionaryWord";
    static constexpr std::string_view array_text = "struct DictionaryWord with 5 elements";
    // description may be absent from an object but not from an array, since it comes before the
    // end: three elements fail with "invalid length 3", and a fourth, possibly null, is needed.
    // frequency may be missing in either form and is then 0.
    static constexpr auto fields = std::make_tuple(
        required("id", &R::id),
        required("text", &R::text),
        required("source", &R::source),
        present_only("description", &R::description),
        defaulted("frequency", &R::frequency, &value_initialised<std::uint32_t>));
};

template <>
struct RecordSpec<DictionaryConfig> {
    using R = DictionaryConfig;
    static constexpr std::string_view name = "struct DictionaryConfig";
    static constexpr std::string_view array_text = "struct DictionaryConfig with 2 elements";
    // Without an autoLearnEnabled key learning is on. Each word is read through its own table, and
    // the reader catches nothing, so one bad word ends the read of the whole document.
    static constexpr auto fields = std::make_tuple(
        defaulted("words", &R::words, &value_initialised<std::vector<DictionaryWord>>),
        defaulted("autoLearnEnabled", &R::auto_learn_enabled, &always_true));
};

template <>
struct RecordSpec<ChatTurn> {
    using R = ChatTurn;
    static constexpr std::string_view name = "struct ChatTurn";
    static constexpr std::string_view array_text = "struct ChatTurn with 2 elements";
    // No defaults, so {"role":"user"} fails with "missing field `content`".
    static constexpr auto fields = std::make_tuple(required("role", &R::role), required("content", &R::content));
};

template <>
struct RecordSpec<HistoryRecord> {
    using R = HistoryRecord;
    static constexpr std::string_view name = "struct HistoryRecord";
    static constexpr std::string_view array_text = "struct HistoryRecord with 9 elements";
    // durationSeconds, at position 7, has no default for the array form, so an array needs at
    // least eight elements and only poorQuality can be left off. In the object form polishedText
    // and durationSeconds may both be absent and read as none.
    static constexpr auto fields = std::make_tuple(
        required("id", &R::id),
        required("createdAt", &R::created_at),
        defaulted("recordType", &R::record_type, &value_initialised<RecordType>),
        required("rawText", &R::raw_text),
        optional("polishedText", &R::polished_text),
        required("injectedText", &R::injected_text),
        defaulted("chatTurns", &R::chat_turns, &value_initialised<std::vector<ChatTurn>>),
        present_only("durationSeconds", &R::duration_seconds),
        defaulted("poorQuality", &R::poor_quality, &value_initialised<bool>));
};

template <>
struct RecordSpec<HistoryConfig> {
    using R = HistoryConfig;
    static constexpr std::string_view name = "struct HistoryConfig";
    static constexpr std::string_view array_text = "struct HistoryConfig with 1 element";
    // The section as a whole may be absent from the document, but if it is there it must hold
    // records: {"history":{}} fails with "missing field `records`".
    static constexpr auto fields = std::make_tuple(required("records", &R::records));
};

// --- profile, Feishu and statistics ---

template <>
struct RecordSpec<UserProfileConfig> {
    using R = UserProfileConfig;
    static constexpr std::string_view name = "struct UserProfileConfig";
    static constexpr std::string_view array_text = "struct UserProfileConfig with 3 elements";
    // All keys may be missing; {} gives the same profile as an absent section.
    static constexpr auto fields = std::make_tuple(
        defaulted("occupation", &R::occupation, &value_initialised<std::string>),
        defaulted("interests", &R::interests, &value_initialised<std::vector<std::string>>),
        defaulted("bio", &R::bio, &value_initialised<std::string>));
};

template <>
struct RecordSpec<ContactProfile> {
    using R = ContactProfile;
    static constexpr std::string_view name = "struct ContactProfile";
    static constexpr std::string_view array_text = "struct ContactProfile with 4 elements";
    // The last two keys take their values from functions shared with the rest of the program, so a
    // contact can be stored with just its id and name.
    static constexpr auto fields = std::make_tuple(
        required("chatId", &R::chat_id),
        required("displayName", &R::display_name),
        defaulted("relationship", &R::relationship, &default_relationship),
        defaulted("tone", &R::tone, &default_tone));
};

template <>
struct RecordSpec<FeishuConfig> {
    using R = FeishuConfig;
    static constexpr std::string_view name = "struct FeishuConfig";
    static constexpr std::string_view array_text = "struct FeishuConfig with 3 elements";
    // Here appId is defaulted to empty and has one spelling, unlike the required appId of
    // VolcAsrConfig, which also accepts "app_id".
    static constexpr auto fields = std::make_tuple(
        required("enabled", &R::enabled),
        defaulted("appId", &R::app_id, &value_initialised<std::string>),
        defaulted("contacts", &R::contacts, &value_initialised<std::vector<ContactProfile>>));
};

template <>
struct RecordSpec<StatsConfig> {
    using R = StatsConfig;
    static constexpr std::string_view name = "struct StatsConfig";
    static constexpr std::string_view array_text = "struct StatsConfig with 7 elements";
    // The counters follow the u64 rules of number_into: -1 and 12.0 are both refused.
    // totalDictationSeconds is a double and takes 12 as well as 12.5.
    static constexpr auto fields = std::make_tuple(
        defaulted("totalCharsRaw", &R::total_chars_raw, &value_initialised<std::uint64_t>),
        defaulted("totalDictationSeconds", &R::total_dictation_seconds, &value_initialised<double>),
        defaulted("totalSessions", &R::total_sessions, &value_initialised<std::uint64_t>),
        defaulted("totalJudgeCalls", &R::total_judge_calls, &value_initialised<std::uint64_t>),
        defaulted("totalWordsLearned", &R::total_words_learned, &value_initialised<std::uint64_t>),
        defaulted("totalWordsUndone", &R::total_words_undone, &value_initialised<std::uint64_t>),
        defaulted("totalCorrections", &R::total_corrections, &value_initialised<std::uint64_t>));
};

// --- the document ---

template <>
struct RecordSpec<AppConfig> {
    using R = AppConfig;
    static constexpr std::string_view name = "struct AppConfig";
    static constexpr std::string_view array_text = "struct AppConfig with 14 elements";
    // The first six sections must be present; the other eight are filled in when missing, so a
    // document without them still reads. A new section should be defaulted for the same reason,
    // and placed at the end so that existing array positions keep their meaning. A default applies
    // only when the whole section is absent; a section that is present follows its own table.
    static constexpr auto fields = std::make_tuple(
        required("general", &R::general),
        required("hotkey", &R::hotkey),
        required("audio", &R::audio),
        required("stt", &R::stt),
        required("polish", &R::polish),
        required("ai", &R::ai),
        defaulted("volcAsr", &R::volc_asr, &VolcAsrConfig::defaults),
        defaulted("dictionary", &R::dictionary, &value_initialised<DictionaryConfig>),
        defaulted("history", &R::history, &value_initialised<HistoryConfig>),
        defaulted("translation", &R::translation, &TranslationConfig::defaults),
        defaulted("stats", &R::stats, &value_initialised<StatsConfig>),
        defaulted("profile", &R::profile, &value_initialised<UserProfileConfig>),
        defaulted("feishu", &R::feishu, &value_initialised<FeishuConfig>),
        defaulted("auth", &R::auth, &AuthConfig::defaults));
};

}  // namespace murmo::config::detail
