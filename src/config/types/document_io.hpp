#pragma once
// Reading and writing the settings document and its records, with the program's error
// type. Text readers fail with AppError::Serialization whose detail is the reader's
// message with its position ("missing field `general` at line 1 column 2"); readers of a
// parsed value fail with the plain message. Writing never fails.

#include <expected>
#include <string>
#include <string_view>

#include "config/types/codec.hpp"
#include "error/app_error.hpp"

namespace murmo::config {

template <class T>
Result<T> parse_text(std::string_view text) {
    T record;
    if (auto error = read_text_into(text, record)) return fail(AppError::serialization(error->display()));
    return record;
}

template <class T>
Result<T> from_value(const JsonValue& value) {
    T record;
    if (auto error = read_value_into(value, record)) return fail(AppError::serialization(std::move(error->message)));
    return record;
}

// For command arguments and the settings update: the reader's message alone, no prefix.
template <class T>
std::expected<T, std::string> decode_value(const JsonValue& value) {
    T record;
    if (auto error = read_value_into(value, record)) return std::unexpected(std::move(error->message));
    return record;
}

// The settings-file form: indented by two spaces, no line break after the last brace.
template <class T>
std::string to_file_text(const T& record) {
    return file_text_of(record);
}

// The settings-file form of the document with these two sections in place of its own,
// written over the contents of `out`.
inline void write_file_text(std::string& out, const AppConfig& config, const AiProviderConfig& ai,
                            const VolcAsrConfig& volc_asr) {
    file_text_into(out, config, ai, volc_asr);
}

// The form sent to the front end: no whitespace outside strings.
template <class T>
std::string to_compact_text(const T& record) {
    return compact_text_of(record);
}

// The parsed-value form that settings updates merge into.
template <class T>
JsonValue to_value(const T& record) {
    return value_of(record);
}

inline Result<AppConfig> parse_app_config(std::string_view text) { return parse_text<AppConfig>(text); }
inline Result<AppConfig> app_config_from_value(const JsonValue& value) { return from_value<AppConfig>(value); }

inline Result<HotkeyConfig> parse_hotkey_config(std::string_view text) { return parse_text<HotkeyConfig>(text); }
inline Result<HotkeyConfig> hotkey_config_from_value(const JsonValue& value) {
    return from_value<HotkeyConfig>(value);
}
inline Result<HistoryRecord> history_record_from_value(const JsonValue& value) {
    return from_value<HistoryRecord>(value);
}
inline Result<DictionaryWord> dictionary_word_from_value(const JsonValue& value) {
    return from_value<DictionaryWord>(value);
}
inline Result<UserSummary> user_summary_from_value(const JsonValue& value) {
    return from_value<UserSummary>(value);
}

}  // namespace murmo::config
