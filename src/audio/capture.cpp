/*
 * Opens a microphone and turns its buffers into mono chunks for a consumer on the other side of a
 * channel. The start call picks the device, reads its native format, installs a data callback and
 * sets the stream playing. From then on the callback converts each buffer and sends it, while the
 * CaptureStream in the returned Capture decides how long this goes on. Failures on the way come
 * back as audio errors.
 */
#include "audio/capture.hpp"

#include <fmt/format.h>

#include <limits>

#include "audio/convert.hpp"
#include "base/logging.hpp"

namespace murmo::audio {

namespace {

constexpr const char* kTarget = "murmo_lib::audio::capture";
namespace input = platform::audio_input;

Result<input::Device> choose_device(input::AudioHost& host, const std::optional<std::string>& device_name) {
    if (!device_name) {
        auto device = host.default_input_device();
        if (!device) return fail(AppError::audio("No default input device"));
        return *device;
    }
    auto devices = host.devices();
    if (!devices) return fail(AppError::audio(devices.error()));
    for (const auto& device : *devices) {
        // The name is optional, so nameless devices are skipped here before the next line
        // dereferences it.
        if (!device.supports_input || !device.name) continue;
        if (*device.name == *device_name) return device;
    }
    return fail(AppError::audio(fmt::format("Device not found: {}", *device_name)));
}

}  // namespace

CaptureStream& CaptureStream::operator=(CaptureStream&& other) noexcept {
    if (this != &other) {
        // Ends the capture held so far, closing its channel too; moving the members alone would
        // leave the old consumer waiting for an end.
        stop();
        stream_ = std::move(other.stream_);
        channel_ = std::move(other.channel_);
    }
    return *this;
}

void CaptureStream::stop() {
    // The stream first: once it is gone no callback can send any more.
    stream_.reset();
    // Both members are null after a move or an earlier stop, so a second call does nothing.
    if (channel_) channel_->close();
    channel_.reset();
}

Result<Capture> AudioCapture::start(const std::optional<std::string>& device_name, std::uint32_t target_rate) {
    return start(input::default_host(), device_name, target_rate);
}

Result<Capture> AudioCapture::start(input::AudioHost& host, const std::optional<std::string>& device_name,
                                    std::uint32_t target_rate) {
    auto device = choose_device(host, device_name);
    if (!device) return fail(device.error());

    auto config = host.default_input_config(*device);
    if (!config) return fail(AppError::audio(fmt::format("Failed to get default input config: {}", config.error())));
    const std::uint32_t channels = config->channels;
    const std::uint32_t device_rate = config->sample_rate;
    // A mismatch is only logged: the device is opened at its own rate, and convert_buffer brings,
    // say, 48000 Hz down to 16000.
    if (device_rate != target_rate) {
        log::warn(kTarget,
                  "Requested sample rate {}Hz not supported, using device native {}Hz. Audio will be resampled "
                  "before VAD/STT processing.",
                  target_rate, device_rate);
    }

    // Unbounded: the audio thread must never wait for the consumer.
    auto channel = std::make_shared<ChunkChannel>(std::numeric_limits<std::size_t>::max());
    // The callback holds its own share of the channel, so sending stays valid even if the receiver
    // has been given up.
    auto on_data = [channel, channels, device_rate, target_rate](std::span<const float> interleaved) {
        const std::uint64_t now = wall_clock_ms();
        (void)channel->try_send(convert_buffer(interleaved, channels, device_rate, target_rate, now));
    };
    auto on_error = [](const std::string& error) { log::error(kTarget, "Audio stream error: {}", error); };

    auto stream = host.build_input_stream(*device, *config, std::move(on_data), std::move(on_error));
    if (!stream) return fail(AppError::audio(stream.error()));
    if (auto played = (*stream)->play(); !played) {
        // Same order as CaptureStream::stop: the stream goes before the channel is closed.
        stream->reset();
        channel->close();
        return fail(AppError::audio(played.error()));
    }
    // Both halves share one channel, so chunks already queued can still be read after the stream
    // is dropped.
    return Capture{CaptureStream(std::move(*stream), channel), channel};
}

}  // namespace murmo::audio
