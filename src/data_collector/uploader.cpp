/*
 * Sends the collected records that earlier uploads have not covered and keeps the progress in a
 * small JSON cursor file. A sync loads three counts, reads the three kinds of record through the
 * collector, skips that many of each kind and hands the rest to one send call. The new counts are
 * saved only after the send succeeds, so a failed upload leaves the cursor where it was. A cursor
 * file that cannot be read loads as zeros, and the next sync then starts from the first record.
 */
#include "data_collector/uploader.hpp"

#include <fmt/format.h>

#include <tuple>

#include "base/atomic_file.hpp"
#include "base/logging.hpp"
#include "base/private_files.hpp"
#include "config/types/read_failure.hpp"
#include "config/types/record_reader.hpp"
#include "config/types/record_writer.hpp"
#include "config/types/text_source.hpp"
#include "data_collector/files.hpp"
#include "data_collector/request.hpp"

// The offsets file counts only when all three keys are there and hold unsigned integers.
namespace murmo::config::detail {

// Serves both directions: offsets_file_text writes by this table and load_offsets reads by it.
// Renaming a key or adding a required one makes existing cursor files load as zeros, so everything
// on disk is sent once more.
template <>
struct RecordSpec<data_collector::uploader::UploadOffsets> {
    using R = data_collector::uploader::UploadOffsets;
    static constexpr std::string_view name = "struct UploadOffsets";
    static constexpr std::string_view array_text = "struct UploadOffsets with 3 elements";
    static constexpr auto fields =
        std::make_tuple(required("sessions", &R::sessions), required("judge_samples", &R::judge_samples),
                        required("corrections", &R::corrections));
};

}  // namespace murmo::config::detail

namespace murmo::data_collector::uploader {

namespace {

constexpr const char* kTarget = "murmo_lib::data_collector::uploader";
constexpr unsigned kFileMode = 0600;

// The records of `all` from position `from` on, moved into `out` under their kind.
template <class T, class Wrap>
void append_from(std::vector<T>& all, std::uint64_t from, std::vector<DataRecord>& out, Wrap wrap) {
    // `from` is a count used as an index: with 5 records and a cursor of 3, the elements at 3 and
    // 4 are moved out. A cursor at or past the end moves nothing.
    for (std::size_t i = from; i < all.size(); ++i) out.push_back(wrap(std::move(all[i])));
}

}  // namespace

std::string debug_text(const UploadOffsets& offsets) {
    // Doubled braces are fmt's escape for a literal brace.
    return fmt::format("UploadOffsets {{ sessions: {}, judge_samples: {}, corrections: {} }}", offsets.sessions,
                       offsets.judge_samples, offsets.corrections);
}

std::string offsets_file_text(const UploadOffsets& offsets) {
    std::string out;
    config::detail::TextWriter<true> writer(out);
    config::detail::write_value(writer, offsets);
    return out;
}

platform::http::ClientOptions request_options() {
    platform::http::ClientOptions options;
    options.idle_timeout = std::chrono::seconds(60);
    return options;
}

DataUploader::DataUploader(std::shared_ptr<DataCollector> collector, std::filesystem::path data_dir,
                           std::string base_url, std::string access_token, platform::http::ClientOptions options)
    : collector_(std::move(collector)),
      data_dir_(std::move(data_dir)),
      base_url_(std::move(base_url)),
      access_token_(std::move(access_token)),
      options_(std::move(options)) {}

VoidResult DataUploader::ensure_data_dir() const {
    return base::create_private_folders(data_dir_);
}

UploadOffsets DataUploader::load_offsets() const {
    auto text = read_whole_file(data_dir_ / kOffsetsFile);
    if (!text) return {};
    UploadOffsets offsets;
    try {
        config::detail::TextSource source(*text);
        config::detail::read_value(source, offsets);
        source.finish();
    } catch (const config::detail::ReadFailure&) {
        // Returns fresh zeros instead of `offsets`, which may already hold some of the keys when a
        // later one fails to read.
        return {};
    }
    return offsets;
}

VoidResult DataUploader::save_offsets(const UploadOffsets& offsets) const {
    if (auto made = ensure_data_dir(); !made) return made;
    // Replaced through a rename: a torn cursor would send everything again.
    return base::write_file_atomically(data_dir_ / kOffsetsFile, offsets_file_text(offsets), kFileMode);
}

VoidResult remove_offsets(const std::filesystem::path& data_dir) {
    std::error_code ec;
    // The error_code overload does not throw, and a file that is already missing leaves `ec`
    // clear, so it counts as success.
    std::filesystem::remove(data_dir / kOffsetsFile, ec);
    if (ec) return fail(AppError::io(ec));
    return {};
}

Result<std::size_t> DataUploader::sync() {
    // Checked before any file is read: without a server or a token the run ends here and the
    // cursor stays untouched.
    if (base_url_.empty() || access_token_.empty()) return fail(AppError::auth("上传需要登录"));
    const UploadOffsets offsets = load_offsets();
    auto sessions = collector_->read_all_sessions();
    if (!sessions) return fail(AppError::config(sessions.error()));
    auto judges = collector_->read_all_judge_samples();
    if (!judges) return fail(AppError::config(judges.error()));
    auto corrections = collector_->read_all_corrections();
    if (!corrections) return fail(AppError::config(corrections.error()));
    // Taken from the same lists that are sent. A record appended after its file was read lies
    // beyond these counts and goes out with the next sync. They count parsed records, not lines,
    // because the collector skips malformed lines; the cursor has to be compared with the same
    // kind of count.
    const UploadOffsets counts{sessions->size(), judges->size(), corrections->size()};

    std::vector<DataRecord> records;
    append_from(*sessions, offsets.sessions, records, DataRecord::session);
    append_from(*judges, offsets.judge_samples, records, DataRecord::judge_sample);
    append_from(*corrections, offsets.corrections, records, DataRecord::correction);
    log::info(kTarget, "data sync: total on disk sessions={}, judges={}, corrections={}, offsets={}, new_records={}",
              counts.sessions, counts.judge_samples, counts.corrections, debug_text(offsets), records.size());
    // With nothing new there is no request and the cursor file is not rewritten.
    if (records.empty()) return 0;

    // All three kinds travel in this one call, so they succeed or fail together. On failure the
    // old cursor stays and the next sync picks up the same records.
    auto sent = send_records(options_, base_url_, access_token_, records, "upload");
    if (!sent) return fail(std::move(sent.error()));
    // The reply's `accepted` count is not used: the counts read above are what was sent.
    if (auto saved = save_offsets(counts); !saved) return fail(std::move(saved.error()));
    return records.size();
}

}  // namespace murmo::data_collector::uploader
