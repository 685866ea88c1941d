#pragma once
// The platform's audio input: devices, their default input configuration and input streams
// of interleaved 32-bit float frames. PortAudio on a real machine; a WAV file played as if
// it were a microphone where there is none (tests, benchmarks).

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace murmo::platform::audio_input {

struct Device {
    int index = -1;                   // the host's own handle
    std::optional<std::string> name;  // none when the host can't read it
    bool supports_input = false;
};

struct StreamConfig {
    std::uint32_t channels = 1;
    std::uint32_t sample_rate = 16000;
};

// Called on the platform's audio thread with one buffer of interleaved frames.
using DataCallback = std::function<void(std::span<const float> interleaved)>;
// Called on a platform thread when the running stream fails (the device went away).
using ErrorCallback = std::function<void(const std::string& error)>;

// Capturing while started; destroying it stops capture and releases the device.
class InputStream {
public:
    virtual ~InputStream() = default;
    virtual std::expected<void, std::string> play() = 0;
};

class AudioHost {
public:
    virtual ~AudioHost() = default;
    // Every device, in the host's order; errors are the host's own text.
    virtual std::expected<std::vector<Device>, std::string> devices() = 0;
    virtual std::optional<Device> default_input_device() = 0;
    virtual std::expected<StreamConfig, std::string> default_input_config(const Device& device) = 0;
    // Float samples whatever the device prefers; the host's default buffer size.
    virtual std::expected<std::unique_ptr<InputStream>, std::string> build_input_stream(const Device& device,
                                                                                        const StreamConfig& config,
                                                                                        DataCallback on_data,
                                                                                        ErrorCallback on_error) = 0;
};

// The variable that makes the default host play a WAV file instead of the microphone, in
// real time (for checking the program where there is no microphone, beside the debug
// recording of MURMO_RECORD_AUDIO).
inline constexpr const char* kAudioInputFileVariable = "MURMO_AUDIO_INPUT_FILE";

// The machine's audio system (PortAudio), initialised on first use.
AudioHost& portaudio_host();
// The host capture uses: PortAudio, or the file MURMO_AUDIO_INPUT_FILE names (read once).
AudioHost& default_host();

}  // namespace murmo::platform::audio_input
