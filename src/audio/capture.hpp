#pragma once
// Microphone capture: opens the named input device (or the default one) and turns each
// platform buffer into a mono AudioChunk at the caller's rate, sent on an unbounded channel
// the audio thread never waits on.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "audio/types.hpp"
#include "error/app_error.hpp"
#include "platform/audio_input/audio_input.hpp"
#include "runtime/channel.hpp"

namespace murmo::audio {

using ChunkChannel = runtime::Channel<AudioChunk>;

// Keeps the device capturing while held. Dropping it stops capture, releases the device and
// ends the chunk channel, so the consumer sees the end once it has drained the chunks.
class CaptureStream {
public:
    CaptureStream(std::unique_ptr<platform::audio_input::InputStream> stream, std::shared_ptr<ChunkChannel> channel)
        : stream_(std::move(stream)), channel_(std::move(channel)) {}
    CaptureStream(CaptureStream&&) noexcept = default;
    CaptureStream& operator=(CaptureStream&& other) noexcept;
    ~CaptureStream() { stop(); }

private:
    void stop();

    std::unique_ptr<platform::audio_input::InputStream> stream_;
    std::shared_ptr<ChunkChannel> channel_;
};

struct Capture {
    CaptureStream stream;
    std::shared_ptr<ChunkChannel> receiver;
};

struct AudioCapture {
    // The machine's default audio host.
    static Result<Capture> start(const std::optional<std::string>& device_name, std::uint32_t target_rate);
    static Result<Capture> start(platform::audio_input::AudioHost& host, const std::optional<std::string>& device_name,
                                 std::uint32_t target_rate);
};

}  // namespace murmo::audio
