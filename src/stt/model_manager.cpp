/*
 * Ties fixed model ids to files through one table, and installs, finds and removes those files in
 * the models directory. A download claims its temporary file, streams into it, checks the SHA-256
 * and only then unpacks it or renames it into place. No separate record of installed models is
 * kept: lookup and listing just test whether the entry exists. The transfer is scaled to 95
 * percent of the progress, which leaves the rest for the later steps. Managers can be short-lived
 * because the set of running downloads belongs to the process, not to one of them.
 */
#include "stt/model_manager.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>
#include <openssl/evp.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <mutex>
#include <set>
#include <string>

#include "base/logging.hpp"
#include "stt/archive.hpp"

namespace murmo::stt {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kLogTarget = "murmo_lib::stt::model_manager";

enum class RowKind { Archive, SingleFile };

// The views point at string literals, so rows can be kept and passed around freely. For a single
// file, file_name and entry must be equal: the download installs under file_name, while lookup and
// deletion use entry.
struct DownloadRow {
    std::string_view id;
    RowKind kind;
    std::string_view file_name;  // in the model source's folder
    std::string_view entry;      // in the models directory
    // Stands in for the total only when the server sends no content length.
    std::uint64_t approximate_size;
};

// Archives are unpacked straight into the models directory, so an archive's entry must be the top
// folder inside it; otherwise a finished download would not be found.
constexpr std::array kDownloadTable = {
    DownloadRow{kSenseVoiceSmall, RowKind::Archive, "sherpa-onnx-sense-voice-zh-en-ja-ko-yue-2024-07-17.tar.bz2",
                "sherpa-onnx-sense-voice-zh-en-ja-ko-yue-2024-07-17", 1048000000},
    DownloadRow{kWhisperMedium, RowKind::Archive, "sherpa-onnx-whisper-medium.tar.bz2", "sherpa-onnx-whisper-medium",
                1932000000},
    DownloadRow{kSileroVad, RowKind::SingleFile, "silero_vad.onnx", "silero_vad.onnx", 2000000},
};

// The pointer leads into the constant table and stays valid for the whole run; an unknown id gives
// nullptr.
const DownloadRow* find_row(std::string_view model_id) {
    for (const auto& row : kDownloadTable) {
        if (row.id == model_id) return &row;
    }
    return nullptr;
}

std::string os_text(int error) { return os_error_text(error); }

void emit(const ProgressSink& progress, std::string_view model_id, float percent, std::uint64_t bytes) {
    // Calling an empty std::function throws, so this test lets a caller pass no sink.
    if (progress) progress(DownloadProgress{std::string(model_id), percent, bytes});
}

// Floats reach the front end in their shortest form ("33.333332", not the double
// 33.33333206176758), which is what a 32-bit value means.
double float_for_json(float value) { return std::stod(fmt::format("{}", value)); }

// Downloads in progress, by temporary file: two downloads of one model would write the same
// file at once.
class DownloadsInFlight {
public:
    // One registry for the process, created on first use; the language makes that initialisation
    // thread-safe. Separate managers working on the same directory therefore see each other's
    // downloads.
    static DownloadsInFlight& instance() {
        static DownloadsInFlight registry;
        return registry;
    }
    bool claim(const std::string& key) {
        std::lock_guard lock(mutex_);
        // insert reports false in second when the key is already there, so test and claim are one
        // step under the lock.
        return keys_.insert(key).second;
    }
    void release(const std::string& key) {
        std::lock_guard lock(mutex_);
        keys_.erase(key);
    }

private:
    std::mutex mutex_;
    std::set<std::string> keys_;
};

// Holds a key for the length of a scope, so every way out of a download, early returns and
// exceptions included, gives it back.
class InFlightClaim {
public:
    explicit InFlightClaim(std::string key) : key_(std::move(key)) {
        claimed_ = DownloadsInFlight::instance().claim(key_);
    }
    ~InFlightClaim() {
        // A refused claim must not release: it would erase the key of the download still running
        // and let a third one start on the same file.
        if (claimed_) DownloadsInFlight::instance().release(key_);
    }
    // A copy would release the same key a second time.
    InFlightClaim(const InFlightClaim&) = delete;
    InFlightClaim& operator=(const InFlightClaim&) = delete;
    bool claimed() const { return claimed_; }

private:
    std::string key_;
    bool claimed_ = false;
};

// The names must match those built in download_and_extract_archive and download_single_file,
// because the claim protects the file only if its key names the one really written. Examples are
// whisper-medium.tar.bz2.tmp, from the id, and silero_vad.onnx.tmp, from the file name.
fs::path temporary_path(const fs::path& models_dir, const DownloadRow& row) {
    if (row.kind == RowKind::Archive) return models_dir / (std::string(row.id) + ".tar.bz2.tmp");
    return models_dir / (std::string(row.file_name) + ".tmp");
}

// Owns an open descriptor and closes it on destruction, unless close() was called before.
class FileDescriptor {
public:
    explicit FileDescriptor(int fd) : fd_(fd) {}
    ~FileDescriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    int get() const { return fd_; }
    // Closing by hand lets the caller see the result, which a destructor could not report. The
    // descriptor is set to -1 so that the destructor does not close the same number again, which
    // another thread may have been given meanwhile.
    int close() {
        int result = ::close(fd_);
        fd_ = -1;
        return result;
    }

private:
    int fd_;
};

}  // namespace

OrderedJson to_json(const ModelInfo& info) {
    return OrderedJson{{"id", info.id},       {"name", info.name},           {"description", info.description},
                {"size", info.size},   {"languages", info.languages}, {"downloaded", info.downloaded}};
}

OrderedJson to_json(const VadStatus& status) {
    return OrderedJson{{"downloaded", status.downloaded}, {"size", status.size}};
}

OrderedJson to_json(const DownloadProgress& progress) {
    return OrderedJson{{"modelId", progress.model_id},
                {"percent", float_for_json(progress.percent)},
                {"bytesDownloaded", progress.bytes_downloaded}};
}

std::optional<std::string> download_address(const ModelSource& source, std::string_view model_id) {
    const DownloadRow* row = find_row(model_id);
    if (row == nullptr) return std::nullopt;
    return source.base_url + "/" + std::string(row->file_name);
}

platform::http::ClientOptions download_client_options(std::chrono::milliseconds stall_limit) {
    platform::http::ClientOptions options;
    // The public host answers with a redirect to its file storage; a redirect that leads to
    // plain http is refused.
    options.https_redirects_only = true;
    // No limit on the whole transfer (a large model on a slow line takes long), only on
    // silence: a host that stops sending would otherwise hold the download for ever.
    options.idle_timeout = stall_limit;
    return options;
}

ModelManager::ModelManager(fs::path models_dir, ModelSource source, std::shared_ptr<const platform::http::Client> http)
    : models_dir_(std::move(models_dir)), source_(std::move(source)), http_(std::move(http)) {
    // A client passed in is used as it is, with its own redirect and timeout settings.
    if (!http_) http_ = std::make_shared<const platform::http::Client>(download_client_options());
}

// ---------------------------------------------------------------------------------------
// Catalogue and storage

std::optional<fs::path> ModelManager::get_model_path(std::string_view model_id) const {
    const DownloadRow* row = find_row(model_id);
    if (row == nullptr) return std::nullopt;
    fs::path path = models_dir_ / row->entry;
    struct stat info {};
    // Any failure of stat reads as not downloaded, a dangling link or a folder that may not be
    // searched included.
    if (::stat(path.c_str(), &info) != 0) return std::nullopt;
    return path;
}

std::vector<ModelInfo> ModelManager::list_models() const {
    const std::vector<std::string> languages = {"zh", "en", "ja", "ko", "yue"};
    // The voice activity model is left out; its state is asked for separately through
    // get_model_path. The flags start as false and are filled in below.
    std::vector<ModelInfo> models = {
        {std::string(kSenseVoiceSmall), "SenseVoice Small", "阿里达摩院开源语音识别模型，轻量快速，适合实时转写",
         234000000, languages, false},
        {std::string(kWhisperMedium), "Whisper Medium", "OpenAI 开源语音识别模型，精度更高但体积大、速度慢",
         1932000000, languages, false},
    };
    for (auto& model : models) model.downloaded = get_model_path(model.id).has_value();
    return models;
}

VoidResult ModelManager::delete_model(std::string_view model_id) const {
    const DownloadRow* row = find_row(model_id);
    if (row == nullptr) return fail(AppError::stt(fmt::format("Unknown model: {}", model_id)));
    auto path = get_model_path(model_id);
    // Nothing to delete counts as success, so deleting twice is harmless.
    if (!path) return {};
    if (row->kind == RowKind::SingleFile) {
        if (::unlink(path->c_str()) != 0) {
            return fail(AppError::stt(fmt::format("Failed to delete model file: {}", os_text(errno))));
        }
        return {};
    }
    std::error_code ec;
    // Removes the whole folder an archive was unpacked into. The error code form reports a failure
    // through ec instead of throwing a filesystem error.
    fs::remove_all(*path, ec);
    if (ec) return fail(AppError::stt(fmt::format("Failed to delete model directory: {}", AppError::io(ec).detail())));
    return {};
}

// ---------------------------------------------------------------------------------------
// Download

VoidResult ModelManager::download_model(std::string_view model_id, const ProgressSink& progress) const {
    // The folder has to exist before the temporary file can be opened in it. One that is already
    // there is no error.
    std::error_code ec;
    fs::create_directories(models_dir_, ec);
    if (ec) return fail(AppError::stt(fmt::format("Failed to create models dir: {}", AppError::io(ec).detail())));

    const DownloadRow* row = find_row(model_id);
    if (row == nullptr) return fail(AppError::stt(fmt::format("Unknown model: {}", model_id)));

    auto digest = source_.sha256.find(row->id);
    // An empty digest counts as no source at all, so a download never starts without something to
    // check it against. The test against end() must come before the digest is read.
    if (source_.base_url.empty() || digest == source_.sha256.end() || digest->second.empty()) {
        return fail(AppError::stt("No model source is configured in this build (MURMO_MODEL_BASE_URL)"));
    }

    fs::path temp = temporary_path(models_dir_, *row);
    // Made absolute and normalised so that different spellings of one folder give one key:
    // ./data/models and data/models end up the same. The claim lasts until this function returns,
    // and so covers the check and the unpacking as well as the transfer.
    InFlightClaim claim(fs::absolute(temp, ec).lexically_normal().string());
    if (!claim.claimed()) return fail(AppError::stt(fmt::format("A download of {} is already running", model_id)));

    // The row was found above, so the address always has a value here.
    const std::string url = *download_address(source_, row->id);
    if (row->kind == RowKind::Archive) {
        return download_and_extract_archive(url, digest->second, row->id, row->approximate_size, progress);
    }
    return download_single_file(url, digest->second, row->file_name, row->id, row->approximate_size, progress);
}

VoidResult ModelManager::download_and_extract_archive(const std::string& url, std::string_view expected_sha256,
                                                      std::string_view model_id, std::uint64_t approximate_size,
                                                      const ProgressSink& progress) const {
    const fs::path temp = models_dir_ / (std::string(model_id) + ".tar.bz2.tmp");
    if (auto transferred = download_file(url, temp, model_id, approximate_size, progress); !transferred) {
        // The temporary file is left alone here; the next attempt truncates it when its own
        // transfer begins.
        return transferred;
    }
    // The events for the later steps carry 0 bytes, so only their percentage has a meaning.
    emit(progress, model_id, 97, 0);

    // A failed clean-up is ignored so that the caller gets the error that led to it.
    std::error_code ignored;
    if (auto verified = verify_checksum(temp, expected_sha256); !verified) {
        fs::remove(temp, ignored);
        return verified;
    }
    emit(progress, model_id, 98, 0);

    // Runs only after the checksum has matched, so the unpacker is never given a damaged or
    // cut-off download.
    if (auto extracted = extract_tar_bz2(temp, models_dir_); !extracted) {
        fs::remove(temp, ignored);
        return extracted;
    }
    // Once unpacked, the archive is of no more use and would only take up disk space.
    fs::remove(temp, ignored);
    emit(progress, model_id, 100, 0);
    log::info(kLogTarget, "Model {} downloaded and extracted successfully", model_id);
    return {};
}

VoidResult ModelManager::download_single_file(const std::string& url, std::string_view expected_sha256,
                                              std::string_view file_name, std::string_view model_id,
                                              std::uint64_t approximate_size, const ProgressSink& progress) const {
    const fs::path destination = models_dir_ / file_name;
    // In the same folder as the destination, which keeps the final rename within one file system.
    const fs::path temp = models_dir_ / (std::string(file_name) + ".tmp");
    if (auto transferred = download_file(url, temp, model_id, approximate_size, progress); !transferred) {
        return transferred;
    }
    emit(progress, model_id, 98, 0);

    if (auto verified = verify_checksum(temp, expected_sha256); !verified) {
        std::error_code ignored;
        fs::remove(temp, ignored);
        return verified;
    }
    // rename replaces an existing file in one step, so a lookup finds the old model or the
    // complete new one, never a half-written file.
    if (::rename(temp.c_str(), destination.c_str()) != 0) {
        return fail(AppError::stt(fmt::format("Failed to rename temp file: {}", os_text(errno))));
    }
    emit(progress, model_id, 100, 0);
    log::info(kLogTarget, "Model {} downloaded successfully", model_id);
    return {};
}

VoidResult ModelManager::download_file(const std::string& url, const fs::path& destination, std::string_view model_id,
                                       std::uint64_t approximate_size, const ProgressSink& progress) const {
    // Tells a request that got no answer from a transfer that broke off later; the two are worded
    // differently below.
    bool head_received = false;
    std::uint64_t total = 0;
    std::uint64_t received = 0;
    // Stays empty until a success status arrives, so an error answer neither creates the file nor
    // truncates an earlier one.
    std::optional<FileDescriptor> file;

    platform::http::StreamHandlers handlers;
    // Both handlers work on this function's locals by reference, so they may run only during the
    // stream call below. on_chunk relies on on_head having opened the file.
    handlers.on_head = [&](const platform::http::ResponseHead& head) -> VoidResult {
        head_received = true;
        if (!head.is_success()) {
            return fail(AppError::stt(fmt::format("Download failed with status: {}", head.status_text())));
        }
        total = head.content_length.value_or(approximate_size);
        // O_TRUNC drops what an earlier attempt left: a transfer starts from the first byte and
        // does not resume. O_CLOEXEC keeps the descriptor out of programs started meanwhile.
        int fd = ::open(destination.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd < 0) return fail(AppError::stt(fmt::format("Failed to create file: {}", os_text(errno))));
        file.emplace(fd);
        return {};
    };
    handlers.on_chunk = [&](std::string_view chunk) -> VoidResult {
        // write may take only part of the chunk, so the loop drops what was written and goes on
        // with the rest. An interruption by a signal wrote nothing and is simply tried again.
        while (!chunk.empty()) {
            ssize_t written = ::write(file->get(), chunk.data(), chunk.size());
            if (written < 0) {
                if (errno == EINTR) continue;
                return fail(AppError::stt(fmt::format("File write error: {}", os_text(errno))));
            }
            received += static_cast<std::uint64_t>(written);
            chunk.remove_prefix(static_cast<std::size_t>(written));
        }
        // With 500000 of 2000000 bytes received this gives 0.25 * 95 = 23.75. A total of 0 gives 0
        // instead of a division by zero, and with the approximate size the figure is only an
        // estimate.
        float percent =
            total == 0 ? 0.0f : static_cast<float>(received) / static_cast<float>(total) * 95.0f;
        emit(progress, model_id, percent, received);
        return {};
    };

    auto head = http_->stream(platform::http::Request::get(url), handlers);
    if (!head) {
        const AppError& error = head.error();
        // The handlers' own errors are of another kind and already say what failed, so they pass
        // through unchanged; only HTTP errors get a prefix.
        if (error.kind() != ErrorKind::Http) return fail(error);
        if (!head_received) return fail(AppError::stt(fmt::format("Download request failed: {}", error.detail())));
        return fail(AppError::stt(fmt::format("Download stream error: {}", error.detail())));
    }
    // Some file systems report a failed write only on close, so the result is checked before the
    // file counts as complete. It also means the checksum reads a file that is no longer open for
    // writing.
    if (file && file->close() != 0) {
        return fail(AppError::stt(fmt::format("File write error: {}", os_text(errno))));
    }
    return {};
}

VoidResult ModelManager::verify_checksum(const fs::path& path, std::string_view expected_sha256) {
    std::FILE* raw = std::fopen(path.c_str(), "rbe");
    if (raw == nullptr) return fail(AppError::stt(fmt::format("Failed to open file for checksum: {}", os_text(errno))));
    // From here on both the file and the hash context are freed on every return.
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(raw, &std::fclose);
    std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> hasher(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    if (!hasher || EVP_DigestInit_ex(hasher.get(), EVP_sha256(), nullptr) != 1) {
        return fail(AppError::stt("Checksum read error: cannot start SHA-256"));
    }

    std::array<char, 8 * 1024> buffer{};
    while (true) {
        std::size_t got = std::fread(buffer.data(), 1, buffer.size(), file.get());
        // Hashed before the end test, because the last read usually returns a partly filled
        // buffer.
        if (got > 0) EVP_DigestUpdate(hasher.get(), buffer.data(), got);
        // A short read means the end of the file or an error, and ferror tells which. A file of
        // exactly 16384 bytes takes a third read, which returns 0 and ends the loop.
        if (got < buffer.size()) {
            if (std::ferror(file.get())) {
                // errno may still be 0 after a failed stream read; EIO then gives the message a
                // meaningful text.
                return fail(AppError::stt(fmt::format("Checksum read error: {}", os_text(errno != 0 ? errno : EIO))));
            }
            break;
        }
    }
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned length = 0;
    EVP_DigestFinal_ex(hasher.get(), digest.data(), &length);
    static constexpr char kHex[] = "0123456789abcdef";
    std::string computed;
    for (unsigned i = 0; i < length; ++i) {
        // High half first, then low half: the byte 0xa7 becomes "a7". The 32 bytes of a SHA-256
        // give 64 characters.
        computed += kHex[digest[i] >> 4];
        computed += kHex[digest[i] & 15];
    }
    // Compared as plain text, so the expected digest must be in lower case as well.
    if (computed != expected_sha256) {
        return fail(AppError::stt(fmt::format("Checksum mismatch: expected {}, got {}", expected_sha256, computed)));
    }
    log::info(kLogTarget, "Checksum verified: {}", computed);
    return {};
}

// Unpacks into destination and leaves the archive in place; removing it is up to the caller.
VoidResult ModelManager::extract_tar_bz2(const fs::path& archive_path, const fs::path& destination) {
    auto source = archive::Bz2FileSource::open(archive_path);
    if (!source) return fail(AppError::stt(fmt::format("Failed to open archive: {}", source.error().detail())));
    // The first star opens the result, the second follows the pointer inside it.
    if (auto unpacked = archive::unpack_tar(**source, destination); !unpacked) {
        return fail(AppError::stt(fmt::format("Failed to extract archive: {}", unpacked.error().detail())));
    }
    return {};
}

}  // namespace murmo::stt
