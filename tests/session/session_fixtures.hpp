#pragma once
// What the session tests share: audio hosts that play a WAV and tell when the microphone
// closed (or open slowly, or fail), the recognition models installed where a session looks
// for them, log capture and bounded waits.

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <stdexcept>
#include <thread>

#include "base/logging.hpp"
#include "platform/audio_input/file_host.hpp"
#include "speech_fixtures/speech_fixtures.hpp"
#include "support/eventually.hpp"
#include "support/test_env.hpp"

namespace murmo::test {

// The moment the microphone was released, shared between a host and its streams.
struct MicrophoneLog {
    std::atomic<int> opened{0};
    std::atomic<int> closed{0};
    std::atomic<std::int64_t> closed_at_ns{0};

    std::chrono::steady_clock::time_point closed_at() const {
        return std::chrono::steady_clock::time_point(std::chrono::nanoseconds(closed_at_ns.load()));
    }
};

class TrackedStream final : public platform::audio_input::InputStream {
public:
    TrackedStream(std::unique_ptr<platform::audio_input::InputStream> inner, std::shared_ptr<MicrophoneLog> log)
        : inner_(std::move(inner)), log_(std::move(log)) {
        ++log_->opened;
    }
    ~TrackedStream() override {
        inner_.reset();
        log_->closed_at_ns = std::chrono::steady_clock::now().time_since_epoch().count();
        ++log_->closed;
    }
    std::expected<void, std::string> play() override { return inner_->play(); }

private:
    std::unique_ptr<platform::audio_input::InputStream> inner_;
    std::shared_ptr<MicrophoneLog> log_;
};

// A file played as the microphone. It can open slowly, or fail in a way the capture stage
// does not expect.
class TrackedHost final : public platform::audio_input::AudioHost {
public:
    explicit TrackedHost(platform::audio_input::FileSourceOptions options) : file_(std::move(options)) {}

    std::expected<std::vector<platform::audio_input::Device>, std::string> devices() override { return file_.devices(); }
    std::optional<platform::audio_input::Device> default_input_device() override { return file_.default_input_device(); }
    std::expected<platform::audio_input::StreamConfig, std::string> default_input_config(
        const platform::audio_input::Device& device) override {
        return file_.default_input_config(device);
    }
    std::expected<std::unique_ptr<platform::audio_input::InputStream>, std::string> build_input_stream(
        const platform::audio_input::Device& device, const platform::audio_input::StreamConfig& config,
        platform::audio_input::DataCallback on_data, platform::audio_input::ErrorCallback on_error) override {
        if (open_delay.count() > 0) std::this_thread::sleep_for(open_delay);
        if (throw_on_open) throw std::runtime_error("the audio system fell over");
        auto stream = file_.build_input_stream(device, config, std::move(on_data), std::move(on_error));
        if (!stream) return std::unexpected(stream.error());
        return std::make_unique<TrackedStream>(std::move(*stream), microphone);
    }

    std::shared_ptr<MicrophoneLog> microphone = std::make_shared<MicrophoneLog>();
    std::chrono::milliseconds open_delay{0};
    bool throw_on_open = false;

private:
    platform::audio_input::FileAudioHost file_;
};

// Speech with silence around it, played as fast as it can be read, or in real time.
inline std::shared_ptr<TrackedHost> speech_host(double pace = 0.0) {
    return std::make_shared<TrackedHost>(
        platform::audio_input::FileSourceOptions{speech::two_utterances_wav(), "File input", 1600, pace});
}

// The Silero model and the synthetic SenseVoice model where the model manager finds them.
inline void install_models(const std::filesystem::path& app_data_dir) {
    auto models = app_data_dir / "models";
    auto sensevoice = models / "sherpa-onnx-sense-voice-zh-en-ja-ko-yue-2024-07-17";
    std::filesystem::create_directories(sensevoice);
    std::filesystem::copy_file(speech::vad_model_path(), models / "silero_vad.onnx");
    auto source = speech::sensevoice_model_dir();
    std::filesystem::copy_file(source / "model.onnx", sensevoice / "model.onnx");
    std::filesystem::copy_file(source / "tokens.txt", sensevoice / "tokens.txt");
}

// Log lines go to a fresh murmo.log for the lifetime of the object.
class LogCapture {
public:
    LogCapture() { log::init_from_environment(); }
    std::string text() const { return read_file(dir_.path() / "murmo.log"); }
    bool contains(const std::string& part) const { return text().find(part) != std::string::npos; }

private:
    TempDir dir_;
    ScopedEnv home_{"HOME", dir_.path().string()};
    ScopedEnv filter_{"MURMO_LOG", "murmo_lib=debug"};
    ScopedEnv plain_{"NO_COLOR", "1"};
};


}  // namespace murmo::test
