/*
 * Saves captured sound to a WAV file when the environment asks for it. start_debug_recording opens
 * the file, record_chunk adds to it and finish_debug_recording completes it; they log failures
 * instead of returning them, so the caller can carry on without a recording. Underneath,
 * AudioRecorder gathers bytes in buffer_, writes them out in blocks, and fills in the header's two
 * length fields at the end. Those lengths come from bytes_in_file_, so the buffer must be flushed
 * before the header is patched.
 */
#include "audio/recorder.hpp"

#include "base/text.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <random>

#include <fmt/format.h>

#include "base/logging.hpp"
#include "base/private_files.hpp"

namespace murmo::audio {

namespace {

constexpr const char* kTarget = "murmo_lib::audio::recorder";
constexpr std::size_t kBufferSize = 8 * 1024;
constexpr std::uint64_t kHeaderSize = 44;
constexpr std::uint32_t kRate = 16000;

// Lowest byte first, as WAV requires: 16000 (0x3E80) is stored as 80 3E 00 00.
void put_u32(std::vector<std::uint8_t>& out, std::size_t at, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) out[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
}

std::string errno_text(int value) { return os_error_text(value); }

// Creates each missing folder of the path with mode 0700; the failure's text.
std::optional<std::string> create_recordings_dir(const std::filesystem::path& dir) {
    if (auto created = base::create_private_folders(dir); !created) return created.error().detail();
    // lstat: a symbolic link planted where the folder should be could send the recordings
    // anywhere its maker likes.
    struct stat info {};
    if (::lstat(dir.c_str(), &info) != 0) return errno_text(errno);
    if (S_ISLNK(info.st_mode)) return errno_text(ELOOP);
    if (!S_ISDIR(info.st_mode)) return errno_text(ENOTDIR);
    // A folder someone else made (the default one lives in the shared temp folder) could
    // be read or swapped by them: refuse it.
    if (info.st_uid != ::geteuid()) return errno_text(EACCES);
    // An empty result means success here; a text is the reason for refusing the folder.
    return std::nullopt;
}

std::uint64_t unix_seconds() {
    auto since = std::chrono::system_clock::now().time_since_epoch();
    if (since.count() < 0) return 0;
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(since).count());
}

}  // namespace

bool recording_enabled_from_env() {
    const char* value = std::getenv(kRecordAudioVariable);
    return value != nullptr && std::string_view(value) == "1";
}

std::filesystem::path recordings_dir_from_env() {
    // A value that is not valid UTF-8 is treated as if the variable were unset.
    if (const char* value = std::getenv(kRecordDirVariable); value != nullptr && base::is_valid_utf8(value)) {
        return std::filesystem::path(value);
    }
    std::error_code ec;
    auto tmp = std::filesystem::temp_directory_path(ec);
    if (ec) tmp = "/tmp";
    return tmp / "murmo_recordings";
}

// Scales by 32767 and cuts towards zero, so 1.0 gives 32767, -1.0 gives -32767 and 0.5 gives
// 16383. NaN passes through the clamp because its comparisons are false, so it is set to silence
// separately; converting it to an integer would be undefined.
std::int16_t to_pcm16(float sample) {
    float clamped = sample < -1.0f ? -1.0f : (sample > 1.0f ? 1.0f : sample);
    if (std::isnan(sample)) clamped = 0.0f;
    auto value = static_cast<std::int32_t>(clamped * 32767.0f);
    if (value < -32768) value = -32768;
    if (value > 32767) value = 32767;
    return static_cast<std::int16_t>(value);
}

std::vector<std::uint8_t> wav_header(std::uint32_t data_bytes, bool finalized) {
    std::vector<std::uint8_t> h(44, 0);
    auto put_tag = [&](std::size_t at, const char* tag) {
        for (int i = 0; i < 4; ++i) h[at + i] = static_cast<std::uint8_t>(tag[i]);
    };
    put_tag(0, "RIFF");
    // The RIFF length leaves out its own tag and length field, hence 44 - 8 = 36 plus the data.
    // One second of sound, 32000 bytes, gives 32036.
    put_u32(h, 4, finalized ? 36 + data_bytes : 0);
    put_tag(8, "WAVE");
    put_tag(12, "fmt ");
    put_u32(h, 16, 16);
    h[20] = 1;  // integer PCM
    h[22] = 1;  // one channel
    put_u32(h, 24, kRate);
    // Bytes per second: one channel of two-byte samples. The next two fields are the bytes per
    // frame and the bits per sample.
    put_u32(h, 28, kRate * 2);
    h[32] = 2;
    h[34] = 16;
    put_tag(36, "data");
    put_u32(h, 40, data_bytes);
    return h;
}

AudioRecorder::AudioRecorder(int fd, std::filesystem::path path) : fd_(fd), path_(std::move(path)) {
    buffer_.reserve(kBufferSize);
}

// The source is left with descriptor -1, so its destructor neither writes to nor closes the file
// that now belongs here.
AudioRecorder::AudioRecorder(AudioRecorder&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      path_(std::move(other.path_)),
      buffer_(std::move(other.buffer_)),
      bytes_in_file_(other.bytes_in_file_),
      last_errno_(other.last_errno_) {}

AudioRecorder& AudioRecorder::operator=(AudioRecorder&& other) noexcept {
    if (this != &other) {
        // Completes and closes the file held so far; overwriting fd_ first would leak it and lose
        // its buffered samples.
        close_quietly();
        fd_ = std::exchange(other.fd_, -1);
        path_ = std::move(other.path_);
        buffer_ = std::move(other.buffer_);
        bytes_in_file_ = other.bytes_in_file_;
        last_errno_ = other.last_errno_;
    }
    return *this;
}

AudioRecorder::~AudioRecorder() { close_quietly(); }

// Used where nobody can receive an error, so failures are dropped. A descriptor of -1 marks a
// recorder that was moved from or finalized.
void AudioRecorder::close_quietly() {
    if (fd_ < 0) return;
    (void)flush_buffer();
    (void)patch_header();
    ::close(fd_);
    fd_ = -1;
}

Result<AudioRecorder> AudioRecorder::create(const std::filesystem::path& dir, std::string_view recording_id) {
    if (auto refused = create_recordings_dir(dir)) {
        return fail(AppError::audio(fmt::format("create recordings dir: {}", *refused)));
    }
    auto path = dir / fmt::format("{}_{}.wav", recording_id, unix_seconds());
    // O_NOFOLLOW refuses a symbolic link in place of the file, and mode 0600 keeps the recording
    // readable by its owner alone.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return fail(AppError::audio(fmt::format("create wav file: {}", errno_text(errno))));
    AudioRecorder recorder(fd, path);
    auto header = wav_header(0, false);
    // The header travels through the buffer like the samples, so bytes_in_file_ counts it and
    // patch_header has to subtract its 44 bytes.
    recorder.buffer_.insert(recorder.buffer_.end(), header.begin(), header.end());
    log::info(kTarget, "AudioRecorder: recording to {}", path.string());
    return recorder;
}

// Loops because write may take only part of the data. On failure the bytes already written are
// removed from the buffer, so a later flush continues where this one stopped: if 5000 of 8192 went
// out, 3192 remain.
bool AudioRecorder::flush_buffer() {
    std::size_t done = 0;
    while (done < buffer_.size()) {
        ssize_t n = ::write(fd_, buffer_.data() + done, buffer_.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            last_errno_ = errno;
            buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(done));
            return false;
        }
        done += static_cast<std::size_t>(n);
        bytes_in_file_ += static_cast<std::uint64_t>(n);
    }
    buffer_.clear();
    return true;
}

bool AudioRecorder::patch_header() {
    // The samples that reached the file, not those still waiting in the buffer: after a
    // failed write the header must not claim more than the file holds (a sample cut in
    // half by the failure does not count).
    const std::uint64_t after_header = bytes_in_file_ > kHeaderSize ? bytes_in_file_ - kHeaderSize : 0;
    // Clearing the lowest bit drops half a sample: 1003 bytes after the header count as 1002.
    const auto data_bytes = static_cast<std::uint32_t>(after_header & ~std::uint64_t{1});
    auto header = wav_header(data_bytes);
    // RIFF length and data length only: the rest of the header never changes.
    std::array<std::uint8_t, 4> riff{header[4], header[5], header[6], header[7]};
    std::array<std::uint8_t, 4> data{header[40], header[41], header[42], header[43]};
    // pwrite leaves the file position alone, so the header can be changed without disturbing where
    // samples are appended.
    if (::pwrite(fd_, riff.data(), 4, 4) != 4 || ::pwrite(fd_, data.data(), 4, 40) != 4) {
        last_errno_ = errno;
        return false;
    }
    return true;
}

// The chunk's own rate is not looked at, while the header always says 16000 Hz mono, so callers
// must pass chunks in that form. If a flush fails, the rest of the chunk is not stored.
VoidResult AudioRecorder::write_chunk(const AudioChunk& chunk) {
    for (float sample : chunk.samples) {
        // Flushes before a sample that would not fit. With the header in front, the first block
        // holds (8192 - 44) / 2 = 4074 samples.
        if (buffer_.size() + 2 > kBufferSize && !flush_buffer()) {
            return fail(AppError::audio(fmt::format("write wav sample: {}", errno_text(last_errno_))));
        }
        auto value = static_cast<std::uint16_t>(to_pcm16(sample));
        buffer_.push_back(static_cast<std::uint8_t>(value & 0xff));
        buffer_.push_back(static_cast<std::uint8_t>(value >> 8));
    }
    return {};
}

Result<std::filesystem::path> AudioRecorder::finalize() && {
    bool ok = flush_buffer() && patch_header();
    int err = last_errno_;
    // A close that fails also fails the recording, since some file systems report write errors
    // only then.
    if (ok && ::close(fd_) != 0) {
        ok = false;
        err = errno;
    } else if (!ok) {
        ::close(fd_);
    }
    // Tells the destructor that the file is already closed; otherwise it would write to and close
    // a descriptor that may have been reused.
    fd_ = -1;
    if (!ok) return fail(AppError::audio(fmt::format("finalize wav: {}", errno_text(err))));
    log::info(kTarget, "AudioRecorder: finalized {}", path_.string());
    return path_;
}

std::string new_recording_id() {
    std::random_device device;
    std::array<std::uint8_t, 16> bytes{};
    for (std::size_t i = 0; i < bytes.size(); i += 4) {
        std::uint32_t word = device();
        for (std::size_t j = 0; j < 4; ++j) bytes[i + j] = static_cast<std::uint8_t>(word >> (8 * j));
    }
    // Sets the version 4 and variant bits of a random UUID: a byte 6 of 0xab becomes 0x4b, and a
    // byte 8 of 0xff becomes 0xbf.
    bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0f) | 0x40);
    bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3f) | 0x80);
    std::string out;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        // Dashes after bytes 4, 6, 8 and 10 give the usual 8-4-4-4-12 digits.
        if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
        out += fmt::format("{:02x}", bytes[i]);
    }
    return out;
}

// Gives nothing both when recording is off and when it cannot start; the two functions below
// accept that and do nothing.
std::optional<AudioRecorder> start_debug_recording() {
    if (!recording_enabled_from_env()) return std::nullopt;
    auto recorder = AudioRecorder::create(recordings_dir_from_env(), new_recording_id());
    if (!recorder) {
        log::warn(kTarget, "AudioRecorder init failed: {}", recorder.error().to_string());
        return std::nullopt;
    }
    return std::move(*recorder);
}

void record_chunk(std::optional<AudioRecorder>& recorder, const AudioChunk& chunk) {
    if (!recorder) return;
    if (auto written = recorder->write_chunk(chunk); !written) {
        log::warn(kTarget, "AudioRecorder write failed: {}", written.error().to_string());
        // Later chunks then find no recorder, so a full disk causes one warning and not one per
        // chunk.
        recorder.reset();  // the destructor brings the header up to date
    }
}

void finish_debug_recording(std::optional<AudioRecorder>& recorder) {
    if (!recorder) return;
    auto finished = std::move(*recorder).finalize();
    // finalize leaves the optional filled, so it is emptied here; the destructor has nothing left
    // to do.
    recorder.reset();
    if (!finished) log::warn(kTarget, "AudioRecorder finalize failed: {}", finished.error().to_string());
}

}  // namespace murmo::audio
