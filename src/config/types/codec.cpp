/*
 * Reads settings records from text, a parsed value or a member list through the same read_value,
 * with a source object standing for the form of the input, and writes them back as text or values.
 * A thrown ReadFailure ends a reading and comes back as a ReadError, placed by line and column
 * only when the input was text. The template bodies live here, so the explicit instantiations at
 * the end decide which record types other code can link against.
 */
#include "config/types/codec.hpp"

#include <algorithm>
#include <atomic>

#include "config/types/record_match.hpp"
#include "config/types/record_reader.hpp"
#include "config/types/record_text.hpp"
#include "config/types/record_writer.hpp"
#include "config/types/text_source.hpp"
#include "config/types/value_source.hpp"

namespace murmo::config {

std::string ReadError::display() const {
    if (line == 0) return message;
    return message + " at line " + std::to_string(line) + " column " + std::to_string(column);
}

namespace {

ReadError locate(std::string_view text, detail::ReadFailure failure) {
    ReadError error{std::move(failure.message)};
    if (!failure.byte_index) return error;
    // An offset past the end is clamped, so the prefix and the newline count stay within the text.
    const std::size_t index = std::min(*failure.byte_index, text.size());
    const std::string_view before = text.substr(0, index);
    const std::size_t last_newline = before.rfind('\n');
    const std::size_t line_start = last_newline == std::string_view::npos ? 0 : last_newline + 1;
    error.line = 1 + static_cast<std::size_t>(std::count(before.begin(), before.begin() + line_start, '\n'));
    error.column = index - line_start;
    return error;
}

}  // namespace

std::string located_message(std::string_view text, const detail::ReadFailure& failure) {
    return locate(text, failure).display();
}

template <class T>
std::optional<ReadError> read_text_into(std::string_view text, T& out) {
    try {
        detail::TextSource source(text);
        detail::read_value(source, out);
        // Called inside the try, so a failure thrown here is located just like one from the value
        // itself.
        source.finish();
        return std::nullopt;
    } catch (detail::ReadFailure& failure) {
        return locate(text, std::move(failure));
    }
}

template <class T>
std::optional<ReadError> read_value_into(const JsonValue& value, T& out) {
    try {
        detail::ValueSource source(value);
        detail::read_value(source, out);
        return std::nullopt;
    } catch (detail::ReadFailure& failure) {
        return ReadError{std::move(failure.message)};
    }
}

template <class T>
std::optional<ReadError> read_members_into(const MemberList& members, T& out) {
    try {
        detail::MemberListSource source(members);
        detail::read_value(source, out);
        return std::nullopt;
    } catch (detail::ReadFailure& failure) {
        return ReadError{std::move(failure.message)};
    }
}

template <class T>
bool reads_as(const JsonValue& value, const T& held) {
    return detail::read_gives(value, held);
}

template <class T>
std::string file_text_of(const T& record) {
    std::string out;
    detail::TextWriter<true> writer(out);
    detail::write_value(writer, record);
    return out;
}

template <class T>
std::string compact_text_of(const T& record) {
    // Reserved at the size the last text of this record took, so that a large document does
    // not grow through every size on its way (each step into fresh memory).
    static std::atomic<std::size_t> last_size{0};
    std::string out;
    // Each record type has its own last_size, since every instantiation gets its own static. The
    // number is only a hint, so relaxed order is enough: a stale one costs a reallocation or some
    // spare memory, never wrong text.
    out.reserve(last_size.load(std::memory_order_relaxed) + 4096);
    detail::TextWriter<false> writer(out);
    detail::write_value(writer, record);
    last_size.store(out.size(), std::memory_order_relaxed);
    return out;
}

template <class T>
JsonValue value_of(const T& record) {
    return detail::to_json(record);
}

template <class T>
JsonValue value_of_except(const T& record, const std::function<bool(std::string_view)>& skip) {
    return detail::to_json_except(record, skip);
}

void file_text_into(std::string& out, const AppConfig& config, const AiProviderConfig& ai, const VolcAsrConfig& volc_asr) {
    out.clear();
    detail::TextWriter<true> writer(out);
    detail::write_record(writer, config, ai, volc_asr);
}


// Keep this list in step with the extern declarations in codec.hpp: a function declared there but
// not instantiated here fails to link. reads_as stays outside because only two record types need
// it.
#define MURMO_CONFIG_DEFINE_CODEC(T)                                               \
    template std::optional<ReadError> read_text_into<T>(std::string_view, T&);     \
    template std::optional<ReadError> read_value_into<T>(const JsonValue&, T&);    \
    template std::optional<ReadError> read_members_into<T>(const MemberList&, T&); \
    template JsonValue value_of_except<T>(const T&, const std::function<bool(std::string_view)>&); \
    template std::string file_text_of<T>(const T&);                                \
    template std::string compact_text_of<T>(const T&);                             \
    template JsonValue value_of<T>(const T&);
MURMO_CONFIG_RECORD_TYPES(MURMO_CONFIG_DEFINE_CODEC)
#undef MURMO_CONFIG_DEFINE_CODEC

template bool reads_as<HistoryRecord>(const JsonValue&, const HistoryRecord&);
template bool reads_as<DictionaryWord>(const JsonValue&, const DictionaryWord&);

}  // namespace murmo::config
