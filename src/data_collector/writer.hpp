#pragma once
// The local files of collected records under <app data dir>/data: one JSON line a record,
// appended whole, read back whole, removed on request, and a judge sample marked when the
// user takes its learned words back.
//
// The folder is created (0700) by the first append and the files (0600) by their first
// line, since they hold what the user dictated. One lock per file keeps an append, a read
// and the undo rewrite of the judge samples apart, so no line is torn and no sample
// appended during an undo is lost. A process killed while appending costs at most the line
// it was writing: the next append first ends an unterminated last line, and a line that
// does not read is skipped with a warning instead of failing the whole file.
//
// Every failure is a text for the caller to log or return.

#include <expected>
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "data_collector/types.hpp"

namespace murmo::data_collector {

inline constexpr std::string_view kSessionsFile = "sessions.jsonl";
inline constexpr std::string_view kJudgeSamplesFile = "judge_samples.jsonl";
inline constexpr std::string_view kCorrectionsFile = "corrections.jsonl";
inline constexpr std::string_view kLatencyFile = "latency.jsonl";

using TextResult = std::expected<void, std::string>;
template <class T>
using RecordsResult = std::expected<std::vector<T>, std::string>;

class DataCollector {
public:
    // Touches no file.
    explicit DataCollector(std::filesystem::path data_dir) : data_dir_(std::move(data_dir)) {}
    DataCollector(const DataCollector&) = delete;
    DataCollector& operator=(const DataCollector&) = delete;

    const std::filesystem::path& data_dir() const { return data_dir_; }

    // Appends the text and a line feed to the file in one write.
    TextResult append_line(std::string_view file_name, std::string_view text);

    TextResult record_session(const SessionRecord& record);
    TextResult record_judge_sample(const JudgeSample& record);
    TextResult record_correction(const CorrectionPair& record);

    // The records of a file in file order; a missing file reads as none.
    RecordsResult<SessionRecord> read_all_sessions() const;
    RecordsResult<JudgeSample> read_all_judge_samples() const;
    RecordsResult<CorrectionPair> read_all_corrections() const;

    // Removes the four record files in order; the first failure stops it.
    TextResult clear_all();

    // Marks the last judge sample whose accepted words are, as a set, exactly `words`.
    TextResult mark_undo(const std::vector<std::string>& words);

private:
    template <class T>
    RecordsResult<T> read_jsonl(std::string_view file_name) const;
    std::mutex& lock_for(std::string_view file_name) const;
    std::filesystem::path path_of(std::string_view file_name) const { return data_dir_ / file_name; }
    TextResult ensure_data_dir() const;

    std::filesystem::path data_dir_;
    mutable std::mutex sessions_lock_;
    mutable std::mutex judge_samples_lock_;
    mutable std::mutex corrections_lock_;
    mutable std::mutex other_files_lock_;
};

}  // namespace murmo::data_collector
