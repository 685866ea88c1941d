/*
 * Converts the collected records to compact JSON text and back. The RecordSpec tables tie JSON
 * keys to struct members, and the generic writer and reader follow them. On the way out a
 * DataRecord becomes its kind name plus the text of its payload, and a list of them becomes an
 * array. On the way in, parse_record returns either a complete record or a message.
 */
#include "data_collector/types.hpp"

#include <algorithm>
#include <tuple>

#include "base/text.hpp"
#include "config/types/document_io.hpp"
#include "config/types/read_failure.hpp"
#include "config/types/record_reader.hpp"
#include "config/types/record_writer.hpp"
#include "config/types/record_text.hpp"
#include "config/types/text_source.hpp"

// Key tables of the records, in written order, for the settings document's strict reader
// and its compact writer: one table serves both directions, so a record read and written
// again keeps its exact text.
namespace murmo::config::detail {

using StringList = std::vector<std::string>;

// Moving an entry in the tuple changes the text written from then on. The 14 in array_text matches
// the 14 entries, so adding a field changes both, and making the new key required would fail the
// read of records stored without it.
template <>
struct RecordSpec<data_collector::SessionRecord> {
    using R = data_collector::SessionRecord;
    static constexpr std::string_view name = "struct SessionRecord";
    static constexpr std::string_view array_text = "struct SessionRecord with 14 elements";
    static constexpr auto fields = std::make_tuple(
        required("id", &R::id), required("timestamp", &R::timestamp), optional("durationSeconds", &R::duration_seconds),
        required("sttProvider", &R::stt_provider), required("mode", &R::mode), required("rawText", &R::raw_text),
        required("polishedText", &R::polished_text), required("finalText", &R::final_text),
        required("injectionSuccess", &R::injection_success), required("dictionaryHitCount", &R::dictionary_hit_count),
        defaulted("dictionaryHits", &R::dictionary_hits, &value_initialised<StringList>),
        defaulted("hotwords", &R::hotwords, &value_initialised<StringList>),
        required("polishEnabled", &R::polish_enabled), required("translationEnabled", &R::translation_enabled));
};

// Here hotwords come before dictionaryHits, the reverse of the session record. Samples stored
// without rawText, polishedText, hotwords or dictionaryHits still read, with those members empty.
template <>
struct RecordSpec<data_collector::JudgeSample> {
    using R = data_collector::JudgeSample;
    static constexpr std::string_view name = "struct JudgeSample";
    static constexpr std::string_view array_text = "struct JudgeSample with 13 elements";
    static constexpr auto fields = std::make_tuple(
        required("id", &R::id), required("timestamp", &R::timestamp), optional("sessionId", &R::session_id),
        defaulted("rawText", &R::raw_text, &value_initialised<std::string>),
        defaulted("polishedText", &R::polished_text, &value_initialised<std::string>),
        required("injectedText", &R::injected_text),
        defaulted("hotwords", &R::hotwords, &value_initialised<StringList>),
        defaulted("dictionaryHits", &R::dictionary_hits, &value_initialised<StringList>),
        required("editSnapshots", &R::edit_snapshots), required("judgeOutput", &R::judge_output),
        required("acceptedWords", &R::accepted_words), required("filteredExisting", &R::filtered_existing),
        required("userUndone", &R::user_undone));
};

template <>
struct RecordSpec<data_collector::CorrectionPair> {
    using R = data_collector::CorrectionPair;
    static constexpr std::string_view name = "struct CorrectionPair";
    static constexpr std::string_view array_text = "struct CorrectionPair with 10 elements";
    static constexpr auto fields =
        std::make_tuple(required("id", &R::id), required("timestamp", &R::timestamp),
                        optional("sessionId", &R::session_id), required("rawText", &R::raw_text),
                        defaulted("polishedText", &R::polished_text, &value_initialised<std::string>),
                        required("injectedText", &R::injected_text), required("finalEditedText", &R::final_edited_text),
                        defaulted("hotwords", &R::hotwords, &value_initialised<StringList>),
                        defaulted("dictionaryHits", &R::dictionary_hits, &value_initialised<StringList>),
                        required("learnedWords", &R::learned_words));
};

// parse_record is not instantiated for this type, so here the table serves the writer alone.
// Optional timings with no value are written as null rather than left out, which keeps the 13 keys
// in every record.
template <>
struct RecordSpec<data_collector::LatencyRecord> {
    using R = data_collector::LatencyRecord;
    static constexpr std::string_view name = "struct LatencyRecord";
    static constexpr std::string_view array_text = "struct LatencyRecord with 13 elements";
    static constexpr auto fields = std::make_tuple(
        required("id", &R::id), required("timestamp", &R::timestamp), required("sessionId", &R::session_id),
        required("sttProvider", &R::stt_provider), required("mode", &R::mode),
        required("recordingDurationMs", &R::recording_duration_ms), optional("wsConnectMs", &R::ws_connect_ms),
        optional("asrFirstResponseMs", &R::asr_first_response_ms), required("asrFinalMs", &R::asr_final_ms),
        optional("polishMs", &R::polish_ms), optional("translateMs", &R::translate_ms), optional("chatMs", &R::chat_ms),
        required("totalProcessingMs", &R::total_processing_ms));
};

// The one-key table gives a deletion the same path to text as the full records: id h1 becomes
// {"id":"h1"}.
template <>
struct RecordSpec<data_collector::IdOnly> {
    using R = data_collector::IdOnly;
    static constexpr std::string_view name = "struct IdOnly";
    static constexpr std::string_view array_text = "struct IdOnly with 1 element";
    static constexpr auto fields = std::make_tuple(required("id", &R::id));
};

}  // namespace murmo::config::detail

namespace murmo::data_collector {

namespace {

// The text as valid UTF-8; only the rare malformed text pays for the copy.
std::string valid_utf8(std::string text) {
    if (base::is_valid_utf8(text)) return text;
    return base::to_valid_utf8(text);
}

template <class T>
std::string compact_text(const T& record) {
    std::string out;
    config::detail::TextWriter<false> writer(out);
    config::detail::write_value(writer, record);
    // The structure is ASCII, so whatever is malformed sits inside one string.
    return valid_utf8(std::move(out));
}

// These values come from the settings converter rather than from the tables above, so malformed
// UTF-8 is left to the dump's replace mode; its default mode throws.
std::string value_text(const config::JsonValue& value) {
    return value.dump(-1, ' ', false, config::JsonValue::error_handler_t::replace);
}

// The branch is chosen at compile time from the payload's type, not from the kind. A new
// alternative in Data needs a to_json_text overload or a place in the first branch, or this does
// not compile.
std::string data_text(const DataRecord::Data& data) {
    return std::visit(
        [](const auto& payload) -> std::string {
            using T = std::decay_t<decltype(payload)>;
            if constexpr (std::is_same_v<T, config::HistoryRecord> || std::is_same_v<T, config::DictionaryWord>) {
                return value_text(config::to_value(payload));
            } else {
                return to_json_text(payload);
            }
        },
        data);
}

}  // namespace

// With no default case the compiler can warn when a new DataKind lacks a name; the empty text
// after the switch is reached only by a value outside the enumerators.
std::string_view kind_name(DataKind kind) {
    switch (kind) {
        case DataKind::Session: return "Session";
        case DataKind::JudgeSample: return "JudgeSample";
        case DataKind::Correction: return "Correction";
        case DataKind::Latency: return "Latency";
        case DataKind::HistoryRecord: return "HistoryRecord";
        case DataKind::HistoryDelete: return "HistoryDelete";
        case DataKind::DictionaryWord: return "DictionaryWord";
        case DataKind::DictionaryDelete: return "DictionaryDelete";
    }
    return "";
}

std::string to_json_text(const SessionRecord& record) { return compact_text(record); }
std::string to_json_text(const JudgeSample& record) { return compact_text(record); }
std::string to_json_text(const CorrectionPair& record) { return compact_text(record); }
std::string to_json_text(const LatencyRecord& record) { return compact_text(record); }
std::string to_json_text(const IdOnly& record) { return compact_text(record); }

// The parts are joined as text: the kind names need no escaping and the data is already JSON.
// Deleting word w1 gives {"type":"DictionaryDelete","data":{"id":"w1"}}.
std::string to_json_text(const DataRecord& record) {
    std::string out = R"({"type":")";
    out += kind_name(record.kind());
    out += R"(","data":)";
    out += data_text(record.data());
    out += '}';
    return out;
}

// An empty list gives [], which is still a valid array.
std::string to_json_array_text(const std::vector<DataRecord>& records) {
    std::string out = "[";
    for (std::size_t i = 0; i < records.size(); ++i) {
        if (i > 0) out += ',';
        out += to_json_text(records[i]);
    }
    out += ']';
    return out;
}

// A ReadFailure thrown at any depth of the read is caught here and becomes a message, and the
// partly filled record is dropped with it.
template <class T>
std::expected<T, std::string> parse_record(std::string_view text) {
    T record;
    try {
        config::detail::TextSource source(text);
        config::detail::read_value(source, record);
        // Without this call, text left after the object, such as a second object on the same line,
        // would go unnoticed.
        source.finish();
    } catch (const config::detail::ReadFailure& failure) {
        // Text that is not UTF-8 never reads; say so rather than where the reader tripped.
        if (!base::is_valid_utf8(text)) return std::unexpected(std::string("stream did not contain valid UTF-8"));
        return std::unexpected(config::located_message(text, failure));
    }
    return record;
}

// The body of parse_record is visible only in this file, so a type parsed elsewhere needs its
// instantiation here and the matching extern line in the header.
template std::expected<SessionRecord, std::string> parse_record<SessionRecord>(std::string_view);
template std::expected<JudgeSample, std::string> parse_record<JudgeSample>(std::string_view);
template std::expected<CorrectionPair, std::string> parse_record<CorrectionPair>(std::string_view);

std::string record_timestamp(std::chrono::system_clock::time_point now) {
    const auto since_epoch = now.time_since_epoch();
    // The sign is tested on the clock's own ticks, before the conversion: half a millisecond
    // before the epoch would be cut to 0 and pass as a real time. Later times are cut too, so
    // 1500.9 ms gives "1500".
    if (since_epoch.count() < 0) return "";
    return std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count());
}

}  // namespace murmo::data_collector
