#pragma once
// Runs the real streaming session against the fake service, feeding it audio the way the
// capture side does, and captures the log lines it writes.

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/logging.hpp"
#include "stt/volc_asr.hpp"
#include "support/fake_volc_server.hpp"
#include "support/test_env.hpp"

namespace murmo::test {

// Log lines go to a fresh murmo.log for the lifetime of the object.
class LogCapture {
public:
    LogCapture() { log::init_from_environment(); }
    std::string text() const { return read_file(dir_.path() / "murmo.log"); }

private:
    TempDir dir_;
    ScopedEnv home_{"HOME", dir_.path().string()};
    ScopedEnv filter_{"MURMO_LOG", "murmo_lib=debug"};
    ScopedEnv plain_{"NO_COLOR", "1"};
};

inline stt::VolcAsrRuntimeConfig direct_config(std::string endpoint) {
    stt::VolcAsrRuntimeConfig config;
    config.app_id = "app-1234";
    config.access_token = "access-SECRET-5678";
    config.resource_id = "volc.seedasr.sauc.duration";
    config.language = "zh-CN";
    config.endpoint = std::move(endpoint);
    return config;
}

inline stt::VolcAsrRuntimeConfig proxy_config(std::string endpoint) {
    stt::VolcAsrRuntimeConfig config = direct_config(std::move(endpoint));
    config.app_id.clear();
    config.access_token.clear();
    config.bearer_token = "bearer-SECRET-9999";
    return config;
}

// Short waits so that the tests of late or silent services finish quickly.
inline stt::VolcAsrLimits quick_limits() {
    stt::VolcAsrLimits limits;
    limits.connect = std::chrono::seconds(5);
    limits.handshake = std::chrono::seconds(5);
    // Long enough for the stand-in service to answer on a loaded machine; only the case with
    // no reply at all waits it out.
    limits.first_reply = std::chrono::seconds(2);
    limits.send = std::chrono::seconds(5);
    limits.collector = std::chrono::milliseconds(300);
    limits.close = std::chrono::milliseconds(500);
    return limits;
}

// Sends chunks of the given sizes (samples of value 0.5) and closes the channel, as the
// capture side does when the dictation stops.
inline Result<std::string> run_session(const stt::VolcAsrRuntimeConfig& config, const std::vector<std::size_t>& chunk_sizes,
                                       stt::VolcAsrLimits limits = {}, std::uint32_t declared_rate = 16000) {
    auto channel = std::make_shared<runtime::Channel<stt::AudioChunk>>(64);
    std::thread feeder([channel, chunk_sizes, declared_rate] {
        for (std::size_t size : chunk_sizes) {
            if (!channel->send(stt::AudioChunk{std::vector<float>(size, 0.5f), 0, declared_rate})) return;
        }
        channel->close();
    });
    auto engine = std::make_shared<const stt::VolcAsrEngine>(config, limits);
    auto result = stt::VolcAsrEngine::run_streaming_session(engine, channel);
    feeder.join();
    return result;
}

}  // namespace murmo::test
