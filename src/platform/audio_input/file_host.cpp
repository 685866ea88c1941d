/*
 * Plays a sound file through the audio host interface. Building a stream loads the whole file into
 * memory and checks its format; play() then starts a thread that cuts the samples into buffers and
 * passes them to the data callback at the chosen pace. The stream's destructor interrupts that
 * thread and joins it, so no callback runs once the stream is gone.
 */
#include "platform/audio_input/file_host.hpp"

#include <sndfile.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace murmo::platform::audio_input {

namespace {

struct WavData {
    std::vector<float> frames;  // interleaved
    StreamConfig config;
};

// Reads all frames as floats, or returns libsndfile's text for the failed open.
std::expected<WavData, std::string> read_wav(const std::filesystem::path& path) {
    SF_INFO info{};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    if (file == nullptr) return std::unexpected(std::string(sf_strerror(nullptr)));
    WavData data;
    data.config.channels = static_cast<std::uint32_t>(info.channels);
    data.config.sample_rate = static_cast<std::uint32_t>(info.samplerate);
    data.frames.resize(static_cast<std::size_t>(info.frames) * static_cast<std::size_t>(info.channels));
    sf_count_t read = sf_readf_float(file, data.frames.data(), info.frames);
    // The header's frame count is a promise: if it says 1000 stereo frames and 900 are read, the
    // 2000 samples shrink to 1800, so no padding zeros are played.
    data.frames.resize(static_cast<std::size_t>(read) * static_cast<std::size_t>(info.channels));
    sf_close(file);
    return data;
}

class FileInputStream final : public InputStream {
public:
    FileInputStream(WavData data, std::size_t frames_per_buffer, double pace, DataCallback on_data)
        : data_(std::move(data)), frames_per_buffer_(frames_per_buffer), pace_(pace), on_data_(std::move(on_data)) {}

    // Must not run inside the data callback, since the player thread would then join itself.
    ~FileInputStream() override {
        {
            // Set under the mutex so the player can't miss the wake-up between testing the flag
            // and going to sleep.
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        wake_.notify_all();
        if (player_.joinable()) player_.join();
    }

    std::expected<void, std::string> play() override {
        player_ = std::thread([this] { run(); });
        return {};
    }

private:
    void run() {
        // Counted in samples, not frames: 480 frames of stereo are 960 floats. At 48000 Hz and
        // pace 1.0 they last 10 ms; pace 2.0 stretches that to 20 ms.
        const std::size_t step = frames_per_buffer_ * data_.config.channels;
        const auto buffer_time = std::chrono::duration<double>(static_cast<double>(frames_per_buffer_) /
                                                               data_.config.sample_rate * pace_);
        auto next = std::chrono::steady_clock::now();
        for (std::size_t at = 0; at < data_.frames.size(); at += step) {
            if (pace_ > 0) {
                // Advancing a fixed schedule, rather than sleeping a buffer's length each time,
                // keeps the time spent in the callback from adding up as drift.
                next += std::chrono::duration_cast<std::chrono::steady_clock::duration>(buffer_time);
                std::unique_lock lock(mutex_);
                if (wake_.wait_until(lock, next, [this] { return stopping_; })) return;
            } else {
                std::lock_guard lock(mutex_);
                if (stopping_) return;
            }
            // The last buffer may be short: 1000 mono samples in steps of 480 arrive as 480, 480
            // and 40.
            const std::size_t n = std::min(step, data_.frames.size() - at);
            on_data_(std::span<const float>(data_.frames.data() + at, n));
        }
    }

    WavData data_;
    std::size_t frames_per_buffer_;
    double pace_;
    DataCallback on_data_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool stopping_ = false;
    std::thread player_;
};

}  // namespace

std::expected<std::vector<Device>, std::string> FileAudioHost::devices() {
    return std::vector<Device>{Device{0, options_.device_name, true}};
}

std::optional<Device> FileAudioHost::default_input_device() { return Device{0, options_.device_name, true}; }

std::expected<StreamConfig, std::string> FileAudioHost::default_input_config(const Device&) {
    SF_INFO info{};
    SNDFILE* file = sf_open(options_.wav.c_str(), SFM_READ, &info);
    if (file == nullptr) return std::unexpected(std::string(sf_strerror(nullptr)));
    sf_close(file);
    return StreamConfig{static_cast<std::uint32_t>(info.channels), static_cast<std::uint32_t>(info.samplerate)};
}

std::expected<std::unique_ptr<InputStream>, std::string> FileAudioHost::build_input_stream(const Device&,
                                                                                           const StreamConfig& config,
                                                                                           DataCallback on_data,
                                                                                           ErrorCallback) {
    auto data = read_wav(options_.wav);
    if (!data) return std::unexpected(data.error());
    // Nothing is resampled or mixed here, so the caller has to pass the configuration that
    // default_input_config() reports.
    if (data->config.channels != config.channels || data->config.sample_rate != config.sample_rate) {
        return std::unexpected(std::string("the file's format differs from the requested configuration"));
    }
    return std::make_unique<FileInputStream>(std::move(*data), options_.frames_per_buffer, options_.pace,
                                             std::move(on_data));
}

}  // namespace murmo::platform::audio_input
