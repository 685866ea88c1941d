#pragma once
// The records kept about each dictation and each run of the dictionary judge, and the
// envelope in which they travel in an export or an upload.
//
// Every record is one compact JSON object with its keys in the order of its struct below,
// every key always present (an absent value is null). The readers are strict: a key given
// twice, a missing required key, a value of the wrong type (null in a required or
// defaulted field included) or text after the object fails the read with the reader's
// message, which names the record ("struct SessionRecord").

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "config/types/history_records.hpp"

namespace murmo::data_collector {

// One finished session: a dictation, a translation or a chat turn.
struct SessionRecord {
    std::string id;
    std::string timestamp;
    std::optional<double> duration_seconds;  // null when the start of the recording is unknown
    std::string stt_provider;                // "volc", "whisper" or "sensevoice"
    std::string mode;                        // "dictation", "translation" or "chat"
    std::string raw_text;
    std::string polished_text;
    std::string final_text;
    bool injection_success = false;
    std::uint32_t dictionary_hit_count = 0;
    std::vector<std::string> dictionary_hits;  // defaults to empty when read
    std::vector<std::string> hotwords;         // defaults to empty when read
    bool polish_enabled = false;
    bool translation_enabled = false;

    bool operator==(const SessionRecord&) const = default;
};

// One run of the dictionary judge that watched the user's edits after an injection.
struct JudgeSample {
    std::string id;
    std::string timestamp;
    std::optional<std::string> session_id;
    std::string raw_text;       // defaults to empty when read
    std::string polished_text;  // defaults to empty when read
    std::string injected_text;
    std::vector<std::string> hotwords;         // defaults to empty when read
    std::vector<std::string> dictionary_hits;  // defaults to empty when read
    std::vector<std::string> edit_snapshots;
    std::vector<std::string> judge_output;
    std::vector<std::string> accepted_words;
    std::vector<std::string> filtered_existing;
    bool user_undone = false;

    bool operator==(const JudgeSample&) const = default;
};

// One correction from which dictionary words were learned.
struct CorrectionPair {
    std::string id;
    std::string timestamp;
    std::optional<std::string> session_id;
    std::string raw_text;       // required when read, unlike the judge sample's
    std::string polished_text;  // defaults to empty when read
    std::string injected_text;
    std::string final_edited_text;
    std::vector<std::string> hotwords;         // defaults to empty when read
    std::vector<std::string> dictionary_hits;  // defaults to empty when read
    std::vector<std::string> learned_words;

    bool operator==(const CorrectionPair&) const = default;
};

// Timings of one session in milliseconds. Only its written form exists.
struct LatencyRecord {
    std::string id;
    std::string timestamp;
    std::string session_id;
    std::string stt_provider;
    std::string mode;
    std::uint64_t recording_duration_ms = 0;
    std::optional<std::uint64_t> ws_connect_ms;
    std::optional<std::uint64_t> asr_first_response_ms;
    std::uint64_t asr_final_ms = 0;
    std::optional<std::uint64_t> polish_ms;
    std::optional<std::uint64_t> translate_ms;
    std::optional<std::uint64_t> chat_ms;
    std::uint64_t total_processing_ms = 0;

    bool operator==(const LatencyRecord&) const = default;
};

// The payload of a deletion: the id of the history entry or dictionary word that is gone.
struct IdOnly {
    std::string id;

    bool operator==(const IdOnly&) const = default;
};

enum class DataKind {
    Session,
    JudgeSample,
    Correction,
    Latency,
    HistoryRecord,
    HistoryDelete,
    DictionaryWord,
    DictionaryDelete
};

// "Session", "JudgeSample", "Correction", "Latency", "HistoryRecord", "HistoryDelete",
// "DictionaryWord" or "DictionaryDelete".
std::string_view kind_name(DataKind kind);

// A record tagged with its kind, written as {"type":…,"data":…}. Built only through the
// named constructors, so the kind always matches the payload.
class DataRecord {
public:
    using Data = std::variant<SessionRecord, JudgeSample, CorrectionPair, LatencyRecord, config::HistoryRecord,
                              config::DictionaryWord, IdOnly>;

    static DataRecord session(SessionRecord record) { return {DataKind::Session, std::move(record)}; }
    static DataRecord judge_sample(JudgeSample record) { return {DataKind::JudgeSample, std::move(record)}; }
    static DataRecord correction(CorrectionPair record) { return {DataKind::Correction, std::move(record)}; }
    static DataRecord latency(LatencyRecord record) { return {DataKind::Latency, std::move(record)}; }
    static DataRecord history_record(config::HistoryRecord record) {
        return {DataKind::HistoryRecord, std::move(record)};
    }
    static DataRecord history_delete(std::string id) { return {DataKind::HistoryDelete, IdOnly{std::move(id)}}; }
    static DataRecord dictionary_word(config::DictionaryWord word) {
        return {DataKind::DictionaryWord, std::move(word)};
    }
    static DataRecord dictionary_delete(std::string id) { return {DataKind::DictionaryDelete, IdOnly{std::move(id)}}; }

    DataKind kind() const { return kind_; }
    const Data& data() const { return data_; }

    bool operator==(const DataRecord&) const = default;

private:
    DataRecord(DataKind kind, Data data) : kind_(kind), data_(std::move(data)) {}

    DataKind kind_;
    Data data_;
};

// The compact JSON text of a record. Malformed UTF-8 in a string becomes U+FFFD, so every
// line written reads back; a float that is not finite is written as null.
std::string to_json_text(const SessionRecord& record);
std::string to_json_text(const JudgeSample& record);
std::string to_json_text(const CorrectionPair& record);
std::string to_json_text(const LatencyRecord& record);
std::string to_json_text(const IdOnly& record);
// History entries and dictionary words carry the members the settings file gives them,
// with the keys in ascending byte order.
std::string to_json_text(const DataRecord& record);
// A JSON array of the records, in order.
std::string to_json_array_text(const std::vector<DataRecord>& records);

// One JSON text read as a record, or the reader's message with where it stopped
// ("missing field `userUndone` at line 1 column 310").
template <class T>
std::expected<T, std::string> parse_record(std::string_view text);

extern template std::expected<SessionRecord, std::string> parse_record<SessionRecord>(std::string_view);
extern template std::expected<JudgeSample, std::string> parse_record<JudgeSample>(std::string_view);
extern template std::expected<CorrectionPair, std::string> parse_record<CorrectionPair>(std::string_view);

// A record's `timestamp`: the milliseconds since the Unix epoch as decimal digits, or the
// empty text when the clock lies before the epoch.
std::string record_timestamp(std::chrono::system_clock::time_point now = std::chrono::system_clock::now());

}  // namespace murmo::data_collector
