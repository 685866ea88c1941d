#pragma once
// The program's one client for an OpenAI-compatible chat-completions service. It holds no
// credentials logic: the caller resolves base URL, model and key just before a call and
// builds a fresh client for that one operation. Every failure is AppError::Polish.
//
// The streamed building blocks (stream_request, the chat:delta sender, the event-stream reader
// and the records of types.hpp) are public so that the chat with tools runs its rounds on
// the same code as chat_stream.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "error/app_error.hpp"
#include "platform/http/client.hpp"
#include "polish/chat_delta.hpp"
#include "polish/event_stream.hpp"
#include "polish/types.hpp"
#include "session/types.hpp"

namespace murmo::framework {
class App;
}

namespace murmo::polish {

// Bounds that keep a dead or misbehaving service from hanging a session or filling memory.
// A stream has no total limit (long replies are legitimate), only an idle one.
struct ClientLimits {
    std::chrono::milliseconds connect_timeout{15'000};
    std::chrono::milliseconds request_timeout{120'000};  // plain requests, head and body
    std::chrono::milliseconds stream_idle_timeout{90'000};  // streams: longest wait for a byte
    std::uint64_t max_body_bytes = 16ull << 20;  // plain replies and error bodies
    std::size_t max_event_bytes = EventStreamReader::kDefaultMaxPending;
    // Pieces of a streamed reply that come within this time of the last chat:delta are
    // gathered into the next one: about one display frame.
    std::chrono::milliseconds delta_interval{20};
};

// A plain POST read whole: the final head and the body as valid UTF-8, whatever the status.
struct WholeReply {
    platform::http::ResponseHead head;
    std::string body;
};

// A plain POST that failed: the HTTP client's text (not yet masked) and whether the head had
// arrived, so callers can tell a broken body from a request that never got an answer.
struct WholeReplyFailure {
    std::string detail;
    bool head_seen = false;
};

// Sends the request and reads the whole reply, failing once the body would pass
// `max_body_bytes`.
std::expected<WholeReply, WholeReplyFailure> post_for_whole_reply(const platform::http::Client& http,
                                                                  const platform::http::Request& request,
                                                                  std::uint64_t max_body_bytes);

// The shared "stop the chat" flag (the application state's chat_abort_flag); may be null.
using AbortFlag = std::shared_ptr<std::atomic<bool>>;

class PolishClient {
public:
    // Stores the three strings unchanged (the base URL is not normalised) and never fails.
    PolishClient(std::string base_url, std::string model, std::string api_key, ClientLimits limits = {});

    const std::string& base_url() const { return base_url_; }
    const std::string& model() const { return model_; }
    const ClientLimits& limits() const { return limits_; }

    // Cleans up a transcript. `words` are dictionary entries already formatted; the hints
    // are optional prompt sections appended in this order.
    Result<PolishResult> polish(std::string_view text, const PolishConfig& config, const std::vector<std::string>& words,
                                const std::optional<std::string>& context_hint,
                                const std::optional<std::string>& profile_hint,
                                const std::optional<std::string>& clipboard_hint) const;

    // Translates a text into the language of a code such as "en-US".
    Result<PolishResult> translate(std::string_view text, std::string_view target_language) const;

    // Streams a plain assistant reply, showing it as it grows (chat:delta, gathered as
    // chat_delta.hpp says); returns the whole text.
    Result<std::string> chat_stream(framework::App& app, const std::optional<std::string>& context_hint,
                                    const std::optional<std::string>& memory_hint,
                                    const std::vector<session::ChatTurn>& history, const AbortFlag& abort) const;

    // --- Building blocks --------------------------------------------------------------

    // "{base_url}/chat/completions".
    std::string endpoint() const { return base_url_ + "/chat/completions"; }

    // POSTs a plain request and returns the body of a 2xx reply. Failures: the HTTP
    // client's text, "error reading response body: {}", "API error {}: {}".
    Result<std::string> send_request(std::string body) const;

    // POSTs a streamed request (with "Accept: text/event-stream") and hands every data
    // payload of the reply to `on_payload` until it returns Stop or the stream ends. The
    // abort flag is tested on every received chunk: when set, `abort_log_line` is logged at
    // info level and the call fails with "interrupted". Other failures: the HTTP client's
    // text, "API error {}: {}", "stream error: {}", or the handler's own error.
    VoidResult stream_request(std::string body, const AbortFlag& abort, std::string_view abort_log_line,
                              const PayloadHandler& on_payload) const;

    // The text with every occurrence of the API key masked, for error texts and log lines.
    std::string redact(std::string text) const;

private:
    platform::http::Request make_request(std::string body, bool event_stream) const;

    std::string base_url_;
    std::string model_;
    std::string api_key_;
    ClientLimits limits_;
};

// "{prompt}\n\n{hint}" for each hint that is present and not empty, in order.
std::string append_sections(std::string prompt, std::initializer_list<const std::optional<std::string>*> hints);

// The one window whose page shows streamed replies; no other page listens to chat:delta, and
// each would otherwise parse the whole reply so far for every event.
inline constexpr std::string_view kChatWindow = "chat";

// Emits chat:delta {accumulated, delta} to the chat window; an emit failure is ignored.
void emit_chat_delta(framework::App& app, std::string_view accumulated, std::string_view delta);

// The chat:delta events of one streamed reply through this client.
ChatDeltaSender chat_delta_sender(framework::App& app, const ClientLimits& limits);

// Whole milliseconds of a duration, truncated.
std::uint64_t whole_milliseconds(std::chrono::steady_clock::duration elapsed);

}  // namespace murmo::polish
