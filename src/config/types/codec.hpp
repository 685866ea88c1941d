#pragma once
// The reading and writing of every record of the settings document, without the
// program's error type (so that tools built with other compilers can use it too). Most
// code wants document_io.hpp instead.

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "config/types/app_config.hpp"

namespace murmo::config {

// The parsed JSON value: objects keep their members sorted by name in byte order;
// numbers are unsigned 64-bit, signed 64-bit or 64-bit float.
using JsonValue = nlohmann::json;

// A failed reading: the reader's message and, when reading text, where it stopped.
struct ReadError {
    std::string message;
    std::size_t line = 0;    // from 1; 0 when read from a parsed value
    std::size_t column = 0;  // bytes of that line up to and including where reading stopped

    // "message at line L column C" for text, the plain message for parsed values.
    std::string display() const;
};

// Each reader fills `out` and returns nothing, or returns the failure (and `out` is then
// to be thrown away: a failed reading leaves no usable record).
template <class T>
std::optional<ReadError> read_text_into(std::string_view text, T& out);
template <class T>
std::optional<ReadError> read_value_into(const JsonValue& value, T& out);

// An object given as its members in ascending byte order of their names; the values live
// elsewhere.
using MemberList = std::vector<std::pair<std::string_view, const JsonValue*>>;

// Reads the record from such an object exactly as read_value_into reads the object itself.
template <class T>
std::optional<ReadError> read_members_into(const MemberList& members, T& out);

// Whether reading the value gives a record equal to `held` (read_value_into would succeed
// with it), found by comparing, without building a record. "No" only means: read it.
template <class T>
bool reads_as(const JsonValue& value, const T& held);

template <class T>
std::string file_text_of(const T& record);
template <class T>
std::string compact_text_of(const T& record);
template <class T>
JsonValue value_of(const T& record);
// The value form without the members whose names `skip` accepts.
template <class T>
JsonValue value_of_except(const T& record, const std::function<bool(std::string_view)>& skip);

// The file form of the document with these two sections in place of its own, written over
// the contents of `out` (whose memory is reused).
void file_text_into(std::string& out, const AppConfig& config, const AiProviderConfig& ai, const VolcAsrConfig& volc_asr);

#define MURMO_CONFIG_RECORD_TYPES(X)                                                                        \
    X(AppConfig) X(GeneralConfig) X(HotkeyConfig) X(AudioDeviceConfig) X(SttSettingsConfig)                 \
    X(PolishSettingsConfig) X(TranslationConfig) X(AiProviderConfig) X(VolcAsrConfig) X(AuthConfig)          \
    X(UserSummary) X(DictionaryConfig) X(DictionaryWord) X(HistoryConfig) X(HistoryRecord) X(ChatTurn)        \
    X(UserProfileConfig) X(FeishuConfig) X(ContactProfile) X(StatsConfig)

#define MURMO_CONFIG_DECLARE_CODEC(T)                                                     \
    extern template std::optional<ReadError> read_text_into<T>(std::string_view, T&);     \
    extern template std::optional<ReadError> read_value_into<T>(const JsonValue&, T&);    \
    extern template std::optional<ReadError> read_members_into<T>(const MemberList&, T&); \
    extern template JsonValue value_of_except<T>(const T&, const std::function<bool(std::string_view)>&); \
    extern template std::string file_text_of<T>(const T&);                                \
    extern template std::string compact_text_of<T>(const T&);                             \
    extern template JsonValue value_of<T>(const T&);
MURMO_CONFIG_RECORD_TYPES(MURMO_CONFIG_DECLARE_CODEC)
#undef MURMO_CONFIG_DECLARE_CODEC

// The elements of the two lists a settings update sends whole.
extern template bool reads_as<HistoryRecord>(const JsonValue&, const HistoryRecord&);
extern template bool reads_as<DictionaryWord>(const JsonValue&, const DictionaryWord&);

}  // namespace murmo::config
