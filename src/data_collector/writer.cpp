/*
 * Keeps collected records as lines of JSON text, one file per kind, and guards each file with a
 * mutex for the whole of an operation. The record methods turn a record into text and pass it to
 * append_line; the read methods share read_jsonl, which parses line by line and drops what does
 * not parse. mark_undo rewrites the judge sample file in full, while appends only add to its end,
 * so both must hold the same lock. Errors come back as text that names the failed step.
 */
#include "data_collector/writer.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <set>

#include "base/atomic_file.hpp"
#include "base/logging.hpp"
#include "base/private_files.hpp"
#include "base/text.hpp"
#include "data_collector/files.hpp"
#include "error/app_error.hpp"

namespace murmo::data_collector {

namespace {

constexpr const char* kTarget = "murmo_lib::data_collector::writer";
constexpr mode_t kFileMode = 0600;

// Closes the descriptor when the scope ends.
class Descriptor {
public:
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor() {
        // A failed open leaves a negative value here, which must not be passed to close.
        if (fd_ >= 0) ::close(fd_);
    }
    // A copy would close the same descriptor a second time.
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

// Whether the file holds bytes and its last one is not a line feed: a line left unfinished
// by a process that died while appending it.
bool ends_unterminated(int fd) {
    struct stat info {};
    // The empty file is ruled out first because the read below would otherwise start at offset -1.
    // If the size cannot be read, the file is treated as properly ended.
    if (::fstat(fd, &info) != 0 || info.st_size == 0) return false;
    char last = '\n';
    return ::pread(fd, &last, 1, info.st_size - 1) == 1 && last != '\n';
}

bool file_present(const std::filesystem::path& path) {
    struct stat info {};
    // Any failure of stat counts as absent, not just a missing file.
    return ::stat(path.c_str(), &info) == 0;
}

}  // namespace

// Names outside the three listed, the latency file among them, share one lock. The mutexes are not
// recursive, so code that holds one must not call append_line or a read method for the same file.
std::mutex& DataCollector::lock_for(std::string_view file_name) const {
    if (file_name == kSessionsFile) return sessions_lock_;
    if (file_name == kJudgeSamplesFile) return judge_samples_lock_;
    if (file_name == kCorrectionsFile) return corrections_lock_;
    return other_files_lock_;
}

TextResult DataCollector::ensure_data_dir() const {
    // Private: it holds what the user dictated.
    if (auto created = base::create_private_folders(data_dir_); !created) {
        return std::unexpected(fmt::format("create data dir: {}", created.error().detail()));
    }
    return {};
}

TextResult DataCollector::append_line(std::string_view file_name, std::string_view text) {
    std::lock_guard lock(lock_for(file_name));
    if (auto made = ensure_data_dir(); !made) return made;
    const auto path = path_of(file_name);
    // Opened for reading too, since the check of the last byte needs it. O_APPEND puts each write
    // at the current end of the file, and the mode applies only when this call creates it.
    Descriptor file(::open(path.c_str(), O_RDWR | O_CREAT | O_APPEND | O_CLOEXEC, kFileMode));
    if (file.get() < 0) return std::unexpected(fmt::format("open {}: {}", file_name, os_error_text(errno)));
    std::string line;
    // Two extra bytes: one for a possible leading line feed, one for the closing one.
    line.reserve(text.size() + 2);
    // If the file ends in a fragment such as {"a":, the new record would join it and both would be
    // lost. The line feed leaves the fragment on its own line, which read_jsonl then skips.
    if (ends_unterminated(file.get())) line += '\n';
    line += text;
    line += '\n';
    if (auto written = base::write_all(file.get(), line); !written) {
        return std::unexpected(fmt::format("write {}: {}", file_name, written.error().detail()));
    }
    return {};
}

TextResult DataCollector::record_session(const SessionRecord& record) {
    return append_line(kSessionsFile, to_json_text(record));
}

TextResult DataCollector::record_judge_sample(const JudgeSample& record) {
    return append_line(kJudgeSamplesFile, to_json_text(record));
}

TextResult DataCollector::record_correction(const CorrectionPair& record) {
    return append_line(kCorrectionsFile, to_json_text(record));
}

template <class T>
RecordsResult<T> DataCollector::read_jsonl(std::string_view file_name) const {
    std::lock_guard lock(lock_for(file_name));
    const auto path = path_of(file_name);
    if (!file_present(path)) return std::vector<T>{};
    auto content = read_whole_file(path);
    if (!content) return std::unexpected(fmt::format("read {}: {}", file_name, os_error_text(content.error())));
    std::vector<T> records;
    for (std::string_view line : split_lines(*content)) {
        if (base::trim_white_space(line).empty()) continue;
        auto record = parse_record<T>(line);
        if (!record) {
            log::warn(kTarget, "skip malformed line in {}: {}", file_name, record.error());
            continue;
        }
        // File order is kept; the uploader relies on it when it skips the first records by count.
        records.push_back(std::move(*record));
    }
    return records;
}

RecordsResult<SessionRecord> DataCollector::read_all_sessions() const {
    return read_jsonl<SessionRecord>(kSessionsFile);
}

RecordsResult<JudgeSample> DataCollector::read_all_judge_samples() const {
    return read_jsonl<JudgeSample>(kJudgeSamplesFile);
}

RecordsResult<CorrectionPair> DataCollector::read_all_corrections() const {
    return read_jsonl<CorrectionPair>(kCorrectionsFile);
}

// Each lock is held for one file only, so an append may recreate a file already removed while
// later ones are still being cleared. After a failure the files removed so far stay removed. The
// upload cursor is not touched here.
TextResult DataCollector::clear_all() {
    for (std::string_view file_name : {kSessionsFile, kJudgeSamplesFile, kCorrectionsFile, kLatencyFile}) {
        std::lock_guard lock(lock_for(file_name));
        const auto path = path_of(file_name);
        if (!file_present(path)) continue;
        if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
            return std::unexpected(fmt::format("remove {}: {}", file_name, os_error_text(errno)));
        }
    }
    return {};
}

TextResult DataCollector::mark_undo(const std::vector<std::string>& words) {
    if (words.empty()) return {};
    // Held from the read to the rewrite, so a sample appended in between cannot be overwritten.
    // The file is read directly because read_jsonl would take this lock again.
    std::lock_guard lock(judge_samples_lock_);
    const auto path = path_of(kJudgeSamplesFile);
    if (!file_present(path)) return {};
    auto content = read_whole_file(path);
    if (!content) return std::unexpected(fmt::format("read judge_samples for undo: {}", os_error_text(content.error())));

    std::vector<std::string> lines;
    for (std::string_view line : split_lines(*content)) lines.emplace_back(line);
    // Sets ignore order and repeats: accepted words b, a, a match the request a, b, but a alone
    // does not.
    const std::set<std::string_view> target(words.begin(), words.end());
    bool marked = false;
    // Walks from the newest line back and stops at the first match, so older samples with the same
    // words stay as they are.
    for (auto line = lines.rbegin(); line != lines.rend() && !marked; ++line) {
        auto sample = parse_record<JudgeSample>(*line);
        // A line that does not parse is passed over here but still written back unchanged below.
        if (!sample) continue;
        const std::set<std::string_view> accepted(sample->accepted_words.begin(), sample->accepted_words.end());
        if (accepted != target) continue;
        sample->user_undone = true;
        *line = to_json_text(*sample);
        marked = true;
    }
    if (!marked) return {};

    std::string rewritten;
    for (const auto& line : lines) {
        rewritten += line;
        rewritten += '\n';
    }
    // Through a temporary file and a rename: a crash mid-write must not cost every sample.
    if (auto written = base::write_file_atomically(path, rewritten, kFileMode); !written) {
        return std::unexpected(fmt::format("write judge_samples undo: {}", written.error().detail()));
    }
    return {};
}

}  // namespace murmo::data_collector
