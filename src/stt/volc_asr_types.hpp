#pragma once
// The data the cloud recogniser works with: the audio it is fed, its per-session settings,
// one decoded reply of the service, and the bounds it keeps on waits.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "audio/types.hpp"
#include "runtime/channel.hpp"

namespace murmo::stt {

// One buffer from capture: mono samples in [-1, 1]. The recogniser uses only `samples` and
// takes every sample to be at 16 kHz whatever `sample_rate` says.
using AudioChunk = audio::AudioChunk;

// The receiving end of the capture channel. The session consumes it: when the call returns
// the channel is closed, so the capture side's sends fail instead of blocking, and what is
// left in it is discarded.
using AudioReceiver = std::shared_ptr<runtime::Channel<AudioChunk>>;

// Settings of one cloud recognition session, built from the settings and the resolved
// endpoint. A present `bearer_token` selects the maker's service (proxy mode); otherwise the
// vendor is called directly with the user's own app id and access token.
struct VolcAsrRuntimeConfig {
    std::string app_id;
    std::string access_token;
    std::string resource_id;
    std::string language;
    std::vector<std::string> hotwords;
    std::string endpoint;
    std::optional<std::string> bearer_token;
};

// One decoded result frame of the service.
struct ServerResponse {
    std::optional<std::string> text;
    std::int32_t sequence = 0;

    bool operator==(const ServerResponse&) const = default;
};

// How long the session waits for the network before giving up. A dictation must never hang
// on a dead service: every wait is bounded.
struct VolcAsrLimits {
    std::chrono::milliseconds connect{10'000};      // name resolution and TCP connect
    std::chrono::milliseconds handshake{10'000};    // TLS and WebSocket handshakes
    std::chrono::milliseconds first_reply{10'000};  // the reply to the opening request
    std::chrono::milliseconds send{10'000};         // one frame going out
    std::chrono::milliseconds collector{10'000};    // results after the last frame
    std::chrono::milliseconds close{2'000};         // the closing handshake
};

// Optional timing record a caller can pass to learn how the session went; -1 until known.
// Written from the session's two tasks, hence atomics.
struct VolcAsrLatency {
    std::atomic<std::int64_t> ws_connect_ms{-1};
    std::atomic<std::int64_t> first_response_ms{-1};
};

}  // namespace murmo::stt
