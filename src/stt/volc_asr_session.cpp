// The streaming session of the cloud recogniser: opening, streaming, ending, and the result
// collector that runs beside the sender on the connection's receiving side.

#include <atomic>
#include <chrono>
#include <mutex>

#include <fmt/format.h>

#include "base/logging.hpp"
#include "platform/websocket/client.hpp"
#include "runtime/runtime.hpp"
#include "stt/volc_asr.hpp"

namespace murmo::stt {

namespace {

namespace ws = platform::websocket;
using namespace volc_asr;
using Clock = std::chrono::steady_clock;

// Uses the steady clock, so a change of the system time does not distort the measurements.
std::int64_t elapsed_ms(Clock::time_point since) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - since).count();
}

// Drops trailing zeros: 1500 ms gives "1.5s" and 10000 ms gives "10s".
std::string seconds_text(std::chrono::milliseconds duration) {
    return fmt::format("{:g}s", static_cast<double>(duration.count()) / 1000.0);
}

// Dropping the receiver: the capture side's sends fail from now on, and what it had queued
// is discarded.
struct ReceiverConsumer {
    AudioReceiver receiver;
    ~ReceiverConsumer() {
        if (!receiver) return;
        // Closing comes before draining, so that the queue cannot be refilled while it is emptied.
        receiver->close();
        while (receiver->try_recv()) {
        }
    }
};

// What the collector has seen so far. The session reads it only when the collector is late,
// so that a slow final result does not throw away what the user said.
struct CollectorState {
    // Guards last_text, which the collector writes while the session may read it. The abandoned
    // flag is atomic and needs no lock.
    std::mutex mutex;
    std::string last_text;
    // Set once the session has given up on the collector: the connection's teardown then
    // ends it, and that is not worth a warning.
    std::atomic<bool> abandoned{false};
};

// Runs on the blocking pool until the service sends its last result, the connection ends or a
// frame cannot be decoded. Each of these returns the latest text received, which may be empty.
// Problems are not passed on as errors, since streaming has already begun.
std::string collect_results(const std::shared_ptr<ws::Connection>& connection, Clock::time_point streaming_started,
                            const std::shared_ptr<CollectorState>& state, const std::shared_ptr<VolcAsrLatency>& latency) {
    std::string last_text;
    bool first_text_seen = false;
    while (true) {
        // No time limit is given here. The session bounds its own wait for the collector and ends
        // a late one by tearing down the connection.
        ws::Message message = connection->read(std::nullopt);
        switch (message.kind) {
            case ws::MessageKind::End:
                return last_text;
            case ws::MessageKind::Error:
                if (!state->abandoned) log::warn(kLogTarget, "Volc ASR streaming: recv error: {}", message.data);
                return last_text;
            case ws::MessageKind::Close:
                if (!state->abandoned) log::debug(kLogTarget, "Volc ASR streaming: server closed connection");
                return last_text;
            case ws::MessageKind::Text:
                // Goes on with the next read, whereas the break below leaves only the switch and
                // reaches the decoding.
                continue;
            case ws::MessageKind::Binary:
                break;
        }
        auto bytes = std::span(reinterpret_cast<const std::uint8_t*>(message.data.data()), message.data.size());
        auto response = decode_server_response(bytes);
        // A service error frame also fails to decode, so it ends the collection here with the text
        // so far.
        if (!response) return last_text;
        log::debug(kLogTarget, "Volc ASR streaming: recv seq={} text={}", response->sequence,
                   response->text ? "Some(" + volc_asr::quoted(*response->text) + ")" : std::string("None"));
        if (response->text) {
            // The latency is taken once, at the first non-empty text; replies without text do not
            // count.
            if (!first_text_seen) {
                first_text_seen = true;
                auto ms = elapsed_ms(streaming_started);
                log::info(kLogTarget, "Volc ASR streaming: asr_first_response_ms={}", ms);
                if (latency) latency->first_response_ms = ms;
            }
            // Each text replaces the one before it and is not appended, so the service's latest
            // version of the transcript wins.
            last_text = *response->text;
            std::lock_guard lock(state->mutex);
            state->last_text = last_text;
        }
        // A negative sequence number marks the last result. It is checked after the text is
        // stored, so that the final frame's own text is kept.
        if (response->sequence < 0) return last_text;
    }
}

// Builds the upgrade request with one of two sets of credentials: the bearer token alone when
// there is one, otherwise the four X-Api headers.
Result<ws::Request> handshake_request(const VolcAsrRuntimeConfig& config, const std::string& connect_id) {
    auto request = ws::build_request(config.endpoint);
    if (!request) return fail(AppError::stt("Build WS request: " + request.error().detail()));
    auto add = [&](std::string name, std::string value) {
        // The value is checked before it is stored, and the error below is a fixed text, so a
        // rejected credential is not repeated in it.
        if (!ws::is_valid_header_value(value)) return false;
        request->headers.push_back({std::move(name), std::move(value)});
        return true;
    };
    // The && chain stops at the first invalid value; the partly filled request is then dropped
    // with the error.
    bool added = config.bearer_token ? add("Authorization", "Bearer " + *config.bearer_token)
                                     : add("X-Api-App-Key", config.app_id) && add("X-Api-Access-Key", config.access_token) &&
                                           add("X-Api-Resource-Id", config.resource_id) &&
                                           add("X-Api-Connect-Id", connect_id);
    if (!added) return fail(AppError::stt("Invalid header value: failed to parse header value"));
    return request;
}

// Sends the opening request and waits for the service's first reply.
VoidResult open_recognition(ws::Connection& connection, const VolcAsrEngine& engine) {
    std::string json_text;
    try {
        // Strict handling throws on malformed UTF-8, for example in the language. Hotwords cannot
        // cause this, because their corpus was already repaired when it was serialized.
        json_text = engine.build_full_client_payload(kSampleRate).dump(-1, ' ', false, nlohmann::json::error_handler_t::strict);
    } catch (const nlohmann::json::exception& e) {
        return fail(AppError::stt(fmt::format("Serialize client request: {}", e.what())));
    }
    auto frame = encode_full_client_request(std::span(reinterpret_cast<const std::uint8_t*>(json_text.data()), json_text.size()));
    if (!frame) return fail(frame.error());
    if (auto sent = connection.send_binary(*frame, engine.limits().send); !sent) {
        return fail(AppError::stt("Send full client request: " + sent.error().detail()));
    }

    // Read here, before the collector starts, so the connection has one reader at a time and a
    // refusal by the service can still fail the call.
    ws::Message reply = connection.read(engine.limits().first_reply);
    switch (reply.kind) {
        case ws::MessageKind::Binary: {
            auto response = decode_server_response(
                std::span(reinterpret_cast<const std::uint8_t*>(reply.data.data()), reply.data.size()));
            if (!response) return fail(response.error());
            log::debug(kLogTarget, "Volc ASR streaming: got ACK seq={}", response->sequence);
            return {};
        }
        case ws::MessageKind::Close:
            return fail(AppError::stt("Server closed connection after full client request"));
        case ws::MessageKind::Error:
            return fail(AppError::stt("WS error after full client request: " + reply.data));
        // Only a binary reply is decoded. These two kinds also count as opened, and the session
        // goes on to stream.
        case ws::MessageKind::Text:
        case ws::MessageKind::End:
            return {};
    }
    return {};
}

}  // namespace

// Opens the connection, forwards audio from the receiver while the collector reads results, then
// ends the stream and waits a limited time for the text.
Result<std::string> VolcAsrEngine::run_streaming_session(std::shared_ptr<const VolcAsrEngine> engine, AudioReceiver receiver,
                                                         std::shared_ptr<VolcAsrLatency> latency) {
    // Created first so that every return, a failed opening included, closes and drains the
    // receiver.
    ReceiverConsumer consumer{receiver};
    const VolcAsrRuntimeConfig& config = engine->config();
    const VolcAsrLimits& limits = engine->limits();

    // Opening: every failure here is the call's failure.
    std::string connect_id = new_connect_id();
    auto request = handshake_request(config, connect_id);
    if (!request) return fail(request.error());
    log::info(kLogTarget, "Volc ASR streaming: connecting endpoint={} resource={} connect_id={}", config.endpoint,
              config.resource_id, connect_id);

    auto connect_started = Clock::now();
    auto opened = ws::Connection::open(*request, {limits.connect, limits.handshake});
    if (!opened) {
        log::error(kLogTarget, "Volc ASR streaming: WebSocket connect failed: {}", opened.error().detail());
        return fail(AppError::stt("WebSocket connect failed: " + opened.error().detail()));
    }
    // Shared with the collector, which may still be reading when this call stops waiting for it.
    std::shared_ptr<ws::Connection> connection = std::move(*opened);
    auto connect_ms = elapsed_ms(connect_started);
    log::info(kLogTarget, "Volc ASR streaming: ws_connect_ms={}", connect_ms);
    if (latency) latency->ws_connect_ms = connect_ms;

    // The id comes from the service, so it is logged only if it is plain ASCII; otherwise "n/a"
    // stands in.
    auto logid = connection->response_header("X-Tt-Logid");
    log::info(kLogTarget, "Volc ASR streaming: connected logid={}",
              logid && ws::is_plain_ascii_header_value(*logid) ? *logid : std::string("n/a"));

    if (auto started = open_recognition(*connection, *engine); !started) return fail(started.error());

    // Streaming: from here on problems are logged and the call still returns a text.
    auto collector_state = std::make_shared<CollectorState>();
    // Everything is captured by value, so the task can outlive this call. The start time is taken
    // here and not inside the task, so time spent queued in the pool counts towards the first
    // response.
    auto collector = runtime::run_blocking([connection, started = Clock::now(), collector_state, latency] {
        return collect_results(connection, started, collector_state, latency);
    });

    // Holds samples that do not yet fill a frame. Chunks may have any size, and the rest is
    // carried over to the next one.
    std::vector<float> buffer;
    std::uint64_t total = 0;
    bool send_failed = false;
    while (!send_failed) {
        auto chunk = receiver->recv();
        if (!chunk) break;
        buffer.insert(buffer.end(), chunk->samples.begin(), chunk->samples.end());
        total += chunk->samples.size();
        std::size_t sent_samples = 0;
        // A frame is 3200 samples. With 7000 in the buffer, two frames go out and 600 samples
        // stay.
        while (buffer.size() - sent_samples >= kFrameSamples) {
            auto frame = encode_audio_frame(std::span(buffer).subspan(sent_samples, kFrameSamples), false);
            sent_samples += kFrameSamples;
            if (auto sent = connection->send_binary(frame, limits.send); !sent) {
                log::warn(kLogTarget, "Volc ASR streaming: send error: {}", sent.error().detail());
                send_failed = true;
                break;
            }
        }
        // Removes the sent samples once per chunk rather than once per frame, so the remainder is
        // moved only one time.
        buffer.erase(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(sent_samples));
    }

    float duration = static_cast<float>(total) / static_cast<float>(kSampleRate);
    log::info(kLogTarget, "Volc ASR streaming: audio ended, total={} samples ({:.1f}s), remaining={} samples", total,
              duration, buffer.size());

    // Ending.
    if (duration < kMinimumSeconds) {
        log::debug(kLogTarget, "Volc ASR streaming: skipping {:.2f}s (too short, min 0.3s)", duration);
        // Must be set before the teardown, or the collector would log the ending it causes as a
        // problem.
        collector_state->abandoned = true;
        (void)connection->close(limits.close);
        connection->shutdown();
        return std::string{};
    }

    // After a failed send no last frame is tried, but the wait below still collects what the
    // service has already returned.
    if (!send_failed) {
        // Carries the leftover samples, fewer than 3200 and possibly none; the last-audio header
        // is what marks the end of the recording.
        auto last_frame = encode_audio_frame(buffer, true);
        if (auto sent = connection->send_binary(last_frame, limits.send); !sent) {
            log::warn(kLogTarget, "Volc ASR streaming: failed to send final frame: {}", sent.error().detail());
        }
    }

    std::string result;
    if (collector.wait_for(limits.collector) == std::future_status::ready) {
        try {
            // get() rethrows an exception from the collector; the result then stays empty and the
            // call still succeeds.
            result = collector.get();
        } catch (const std::exception& e) {
            log::error(kLogTarget, "Volc ASR streaming: recv task panicked: {}", e.what());
        }
    } else {
        log::warn(kLogTarget, "Volc ASR streaming: recv task timed out after {}", seconds_text(limits.collector));
        // The final result is late, but what arrived so far is still what the user said.
        collector_state->abandoned = true;
        // The collector may be storing a newer text at this moment, so the copy is made under its
        // lock.
        std::lock_guard lock(collector_state->mutex);
        result = collector_state->last_text;
    }

    (void)connection->close(limits.close);
    // After a timeout the collector can still be waiting in a read, and this teardown is what
    // releases it.
    connection->shutdown();
    log::info(kLogTarget, "Volc ASR streaming: transcript={}", volc_asr::quoted(result));
    return result;
}

}  // namespace murmo::stt
