#pragma once
// Debug recording: every session's captured audio, exactly as it leaves capture, written to
// a 16-bit mono 16 kHz WAV file. Switched on by environment variables only.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "audio/types.hpp"
#include "error/app_error.hpp"

namespace murmo::audio {

inline constexpr const char* kRecordAudioVariable = "MURMO_RECORD_AUDIO";
inline constexpr const char* kRecordDirVariable = "MURMO_RECORD_DIR";

// Recording is on exactly when the variable holds the one character "1".
bool recording_enabled_from_env();
// MURMO_RECORD_DIR, or <system temp>/murmo_recordings when unset or not valid text.
std::filesystem::path recordings_dir_from_env();

// Clamp to -1..1, scale by 32767 in float, truncate toward zero.
std::int16_t to_pcm16(float sample);

// The 44-byte header for a file holding `data_bytes` of samples; both lengths are 0 until
// the file is finalized.
std::vector<std::uint8_t> wav_header(std::uint32_t data_bytes, bool finalized = true);

class AudioRecorder {
public:
    // Creates the folder (only the user may enter it) and the file (only the user may read
    // it), and writes the header.
    static Result<AudioRecorder> create(const std::filesystem::path& dir, std::string_view recording_id);

    AudioRecorder(AudioRecorder&& other) noexcept;
    AudioRecorder& operator=(AudioRecorder&& other) noexcept;
    AudioRecorder(const AudioRecorder&) = delete;
    AudioRecorder& operator=(const AudioRecorder&) = delete;
    // A recorder dropped without finalize still brings the header lengths up to date and
    // flushes what it holds, ignoring any error.
    ~AudioRecorder();

    VoidResult write_chunk(const AudioChunk& chunk);
    // Writes the final lengths and closes the file; returns its path.
    Result<std::filesystem::path> finalize() &&;

    const std::filesystem::path& path() const { return path_; }

private:
    AudioRecorder(int fd, std::filesystem::path path);
    bool flush_buffer();
    bool patch_header();
    void close_quietly();

    int fd_ = -1;
    std::filesystem::path path_;
    std::vector<std::uint8_t> buffer_;
    // Everything that reached the file, header included.
    std::uint64_t bytes_in_file_ = 0;
    int last_errno_ = 0;
};

// The capture thread's side of it: each step logs its failure as a warning and never stops
// capture.
std::optional<AudioRecorder> start_debug_recording();
void record_chunk(std::optional<AudioRecorder>& recorder, const AudioChunk& chunk);
void finish_debug_recording(std::optional<AudioRecorder>& recorder);

// A random version-4 UUID in lower-case hyphenated form.
std::string new_recording_id();

}  // namespace murmo::audio
