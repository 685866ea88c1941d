// PortAudio as the audio host. PortAudio has no error callback for a running stream, so a
// small watcher notices a stream that stopped on its own (device unplugged) and reports it.

#include <alsa/asoundlib.h>
#include <jack/jack.h>
#include <portaudio.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <thread>

#include "base/logging.hpp"
#include "platform/audio_input/audio_input.hpp"

namespace murmo::platform::audio_input {

namespace {

// PortAudio's device and stream set-up functions are not safe to call from two threads at
// once (the device list command and a starting or stopping capture).
std::mutex& pa_mutex() {
    static std::mutex mutex;
    return mutex;
}

// Listing the devices probes every ALSA device name and tries to reach a JACK server; where
// those are missing, both libraries write dozens of lines to standard error. Their messages
// go to the log under the libraries' own targets instead, which the default filter leaves
// out like any library's ("MURMO_LOG=murmo=debug,alsa=debug,jack=debug" shows them).
constexpr const char* kAlsaTarget = "alsa";
constexpr const char* kJackTarget = "jack";
// Longer messages are cut: a library's message is a line, not a document.
constexpr std::size_t kLibraryMessageLimit = 1024;

__attribute__((format(printf, 5, 6))) void alsa_message(const char* file, int line, const char* function, int error,
                                                         const char* format, ...) {
    if (!log::enabled(log::Level::Debug, kAlsaTarget)) return;
    char text[kLibraryMessageLimit];
    va_list arguments;
    va_start(arguments, format);
    std::vsnprintf(text, sizeof text, format, arguments);
    va_end(arguments);
    // The layout ALSA itself writes: where, then what, then the error's text.
    std::string message = fmt::format("{}:{}:({}) {}", file ? file : "?", line, function ? function : "?", text);
    if (error != 0) message += fmt::format(": {}", snd_strerror(error));
    log::write_enabled(log::Level::Debug, kAlsaTarget, message);
}

void jack_message(const char* text) {
    log::debug(kJackTarget, "{}", std::string_view(text ? text : "").substr(0, kLibraryMessageLimit));
}

void route_library_messages_to_log() {
    snd_lib_error_set_handler(&alsa_message);
    jack_set_error_function(&jack_message);
    jack_set_info_function(&jack_message);
}

std::string pa_text(PaError error) {
    const char* text = Pa_GetErrorText(error);
    return text ? text : "unknown PortAudio error";
}

class PortAudioStream final : public InputStream {
public:
    PortAudioStream(DataCallback on_data, ErrorCallback on_error, std::uint32_t channels)
        : on_data_(std::move(on_data)), on_error_(std::move(on_error)), channels_(channels) {}

    ~PortAudioStream() override {
        {
            std::lock_guard lock(mutex_);
            closing_ = true;
        }
        wake_.notify_all();
        if (watcher_.joinable()) watcher_.join();
        if (stream_ != nullptr) {
            std::lock_guard pa_lock(pa_mutex());
            Pa_AbortStream(stream_);
            Pa_CloseStream(stream_);
        }
    }

    std::expected<void, std::string> open(int device_index, const StreamConfig& config) {
        PaStreamParameters input{};
        input.device = device_index;
        input.channelCount = static_cast<int>(config.channels);
        input.sampleFormat = paFloat32;
        const PaDeviceInfo* info = Pa_GetDeviceInfo(device_index);
        input.suggestedLatency = info ? info->defaultLowInputLatency : 0.05;
        PaError error = Pa_OpenStream(&stream_, &input, nullptr, config.sample_rate, paFramesPerBufferUnspecified,
                                      paNoFlag, &PortAudioStream::on_buffer, this);
        if (error != paNoError) {
            stream_ = nullptr;
            return std::unexpected(pa_text(error));
        }
        return {};
    }

    std::expected<void, std::string> play() override {
        PaError error = [this] {
            std::lock_guard lock(pa_mutex());
            return Pa_StartStream(stream_);
        }();
        if (error != paNoError) return std::unexpected(pa_text(error));
        watcher_ = std::thread([this] { watch(); });
        return {};
    }

private:
    static int on_buffer(const void* input, void*, unsigned long frames, const PaStreamCallbackTimeInfo*,
                         PaStreamCallbackFlags, void* self_ptr) {
        auto* self = static_cast<PortAudioStream*>(self_ptr);
        if (input != nullptr) {
            self->on_data_(std::span<const float>(static_cast<const float*>(input), frames * self->channels_));
        }
        return paContinue;
    }

    void watch() {
        std::unique_lock lock(mutex_);
        while (!closing_) {
            wake_.wait_for(lock, std::chrono::milliseconds(500));
            if (closing_) return;
            PaError active = Pa_IsStreamActive(stream_);
            if (active == 1) continue;
            on_error_(active < 0 ? pa_text(active) : "the input stream stopped (device unavailable)");
            return;
        }
    }

    DataCallback on_data_;
    ErrorCallback on_error_;
    std::uint32_t channels_;
    PaStream* stream_ = nullptr;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool closing_ = false;
    std::thread watcher_;
};

class PortAudioHost final : public AudioHost {
public:
    PortAudioHost() {
        std::lock_guard lock(pa_mutex());
        route_library_messages_to_log();
        init_error_ = Pa_Initialize();
    }
    // Never terminated: streams may be dropped during process exit in any order.

    std::expected<std::vector<Device>, std::string> devices() override {
        std::lock_guard lock(pa_mutex());
        if (init_error_ != paNoError) return std::unexpected(pa_text(init_error_));
        int count = Pa_GetDeviceCount();
        if (count < 0) return std::unexpected(pa_text(count));
        std::vector<Device> out;
        for (int i = 0; i < count; ++i) out.push_back(describe(i));
        return out;
    }

    std::optional<Device> default_input_device() override {
        std::lock_guard lock(pa_mutex());
        if (init_error_ != paNoError) return std::nullopt;
        PaDeviceIndex index = Pa_GetDefaultInputDevice();
        if (index == paNoDevice || index < 0) return std::nullopt;
        return describe(index);
    }

    std::expected<StreamConfig, std::string> default_input_config(const Device& device) override {
        std::lock_guard lock(pa_mutex());
        const PaDeviceInfo* info = Pa_GetDeviceInfo(device.index);
        if (info == nullptr || info->maxInputChannels <= 0) {
            return std::unexpected(std::string("the device has no input configuration"));
        }
        // Devices such as ALSA's "default" offer dozens of channels; a microphone has one or
        // two, and the down-mix averages whatever we open.
        StreamConfig config;
        config.channels = static_cast<std::uint32_t>(std::min(info->maxInputChannels, 2));
        config.sample_rate = static_cast<std::uint32_t>(info->defaultSampleRate);
        return config;
    }

    std::expected<std::unique_ptr<InputStream>, std::string> build_input_stream(const Device& device,
                                                                                const StreamConfig& config,
                                                                                DataCallback on_data,
                                                                                ErrorCallback on_error) override {
        std::lock_guard lock(pa_mutex());
        auto stream = std::make_unique<PortAudioStream>(std::move(on_data), std::move(on_error), config.channels);
        if (auto opened = stream->open(device.index, config); !opened) return std::unexpected(opened.error());
        return stream;
    }

private:
    static Device describe(int index) {
        Device device;
        device.index = index;
        const PaDeviceInfo* info = Pa_GetDeviceInfo(index);
        if (info != nullptr) {
            if (info->name != nullptr) device.name = info->name;
            device.supports_input = info->maxInputChannels > 0;
        }
        return device;
    }

    PaError init_error_ = paNoError;
};

}  // namespace

AudioHost& portaudio_host() {
    static PortAudioHost host;
    return host;
}

}  // namespace murmo::platform::audio_input
