#pragma once
// A fake of the cloud speech recogniser on 127.0.0.1: it checks and records the handshake,
// decodes the opening request and the audio frames, and answers as a script says (results,
// an error frame, a malformed frame, an early close, or silence).

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "support/ws_test_server.hpp"

namespace murmo::test {

// Frames the fake sends.
std::string volc_result_frame(std::int32_t sequence, const std::string& json, bool gzip = true);
// A result whose JSON is {"result":{"text": text}}.
std::string volc_text_frame(std::int32_t sequence, const std::string& text);
std::string volc_error_frame(std::uint32_t code, const std::string& message);

struct FakeVolcScript {
    enum class Opening { Ack, Frame, Close, Silence };
    // The reply to the opening request: an acknowledgement (a result without text), the
    // frame below, a close, or nothing at all.
    Opening opening = Opening::Ack;
    std::string opening_frame;

    // Frames sent after the audio-only frame with this index (0 for the first).
    std::map<std::size_t, std::vector<std::string>> after_audio;
    // Closes the connection right after the audio-only frame with this index.
    std::optional<std::size_t> close_after_audio;

    // Frames sent after the last-audio frame, after an optional delay.
    std::vector<std::string> after_last;
    std::chrono::milliseconds delay_after_last{0};
    // Closes after `after_last`; otherwise stays silent until the client closes.
    bool close_after_last = true;
};

struct FakeVolcAudioFrame {
    std::uint8_t header[4]{};
    std::uint32_t declared_size = 0;
    std::size_t payload_size = 0;
    std::vector<std::int16_t> samples;
};

struct FakeVolcRecord {
    std::string target;
    std::vector<WsHeader> request_headers;
    std::optional<std::string> header(std::string_view name) const;

    bool opening_received = false;
    std::uint8_t opening_header[4]{};
    bool opening_size_matches = false;
    std::string opening_json;  // the gunzipped payload

    std::vector<FakeVolcAudioFrame> audio_frames;  // audio-only and last frames, in order
    std::vector<std::string> protocol_errors;      // anything the fake did not expect
    bool client_closed = false;
    bool finished = false;
};

class FakeVolcServer {
public:
    explicit FakeVolcServer(FakeVolcScript script, WsServerOptions options = {});

    std::string url(const std::string& target = "/api/v3/sauc/bigmodel_nostream") const { return server_.url(target); }

    // Waits until the (first) connection's handler has ended; false on timeout.
    bool wait_finished(std::chrono::milliseconds timeout = std::chrono::seconds(10));
    FakeVolcRecord record() const;
    int connections() const;

private:
    void serve(WsServerSession& session);

    FakeVolcScript script_;
    mutable std::mutex mutex_;
    std::condition_variable finished_;
    FakeVolcRecord record_;
    int connections_ = 0;
    WsTestServer server_;  // last: its destructor stops the handlers before the rest goes
};

}  // namespace murmo::test
