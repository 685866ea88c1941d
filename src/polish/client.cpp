/*
 * Sends polishing, translation and chat requests to a chat-completions service and turns the
 * replies into text or a polish error. Plain calls build a JSON body, pass it through
 * send_request() and take the first choice of the decoded reply. Chat goes through
 * stream_request(), which feeds received chunks to an event-stream reader; each payload's text is
 * appended to a delta sender that emits it to the chat window and also accumulates the return
 * value. HTTP error texts and raw replies pass through redact() before they reach an error or the
 * log.
 */
#include "polish/client.hpp"

#include <fmt/format.h>

#include <exception>

#include "framework/app.hpp"
#include "base/logging.hpp"
#include "polish/prompt.hpp"
#include "polish/wire.hpp"
#include "base/text.hpp"

namespace murmo::polish {

namespace {

constexpr const char* kTarget = "murmo_lib::polish::client";
// Keys shorter than this are not masked: replacing a two-letter key everywhere would
// garble the text without protecting anything.
constexpr std::size_t kShortestMaskedKey = 6;

// A plain request is bounded as a whole by total_timeout; stream_options() sets an idle timeout in
// its place, so a long reply may go on as long as bytes keep coming.
platform::http::ClientOptions plain_options(const ClientLimits& limits) {
    platform::http::ClientOptions options;
    options.connect_timeout = limits.connect_timeout;
    options.total_timeout = limits.request_timeout;
    options.max_buffered_body = limits.max_body_bytes;
    return options;
}

platform::http::ClientOptions stream_options(const ClientLimits& limits) {
    platform::http::ClientOptions options;
    options.connect_timeout = limits.connect_timeout;
    options.idle_timeout = limits.stream_idle_timeout;
    options.max_buffered_body = limits.max_body_bytes;
    return options;
}

// Does no masking itself, so callers hand in a body that has already been through redact().
std::string api_error(const platform::http::ResponseHead& head, std::string_view body) {
    return fmt::format("API error {}: {}", head.status_text(), body);
}

}  // namespace

PolishClient::PolishClient(std::string base_url, std::string model, std::string api_key, ClientLimits limits)
    : base_url_(std::move(base_url)), model_(std::move(model)), api_key_(std::move(api_key)), limits_(limits) {
    // A plain-http custom base URL is warned about where it is resolved (proxy::resolve_with_token).
}

// The length test also keeps an empty key from reaching replace_all as the text to search for. A
// key of 5 characters leaves the text unchanged, one of 6 is masked.
std::string PolishClient::redact(std::string text) const {
    if (api_key_.size() < kShortestMaskedKey) return text;
    return base::replace_all(text, api_key_, "[redacted]");
}

platform::http::Request PolishClient::make_request(std::string body, bool event_stream) const {
    platform::http::Request request;
    request.method = "POST";
    request.url = endpoint();
    request.headers.emplace_back("Authorization", "Bearer " + api_key_);
    request.headers.emplace_back("Content-Type", "application/json");
    if (event_stream) request.headers.emplace_back("Accept", "text/event-stream");
    request.body = std::move(body);
    return request;
}

// Collects the body through the stream handlers so that the limit is enforced while data arrives.
// The status is not judged here: an error reply with a readable body counts as a WholeReply, and
// the caller checks the head.
std::expected<WholeReply, WholeReplyFailure> post_for_whole_reply(const platform::http::Client& http,
                                                                  const platform::http::Request& request,
                                                                  std::uint64_t max_body_bytes) {
    bool head_seen = false;
    std::string reply;
    platform::http::StreamHandlers handlers;
    handlers.on_head = [&](const platform::http::ResponseHead&) -> VoidResult {
        head_seen = true;
        return {};
    };
    handlers.on_chunk = [&](std::string_view chunk) -> VoidResult {
        // Tested before appending, so the buffer never passes the limit: with a limit of 10, 8
        // bytes held and a chunk of 3, the call fails and the 3 are not stored.
        if (reply.size() + chunk.size() > max_body_bytes) {
            return fail(AppError::http(fmt::format("response body exceeds the limit of {} bytes", max_body_bytes)));
        }
        reply.append(chunk);
        return {};
    };
    auto head = http.stream(request, handlers);
    if (!head) return std::unexpected(WholeReplyFailure{head.error().detail(), head_seen});
    // Converted only once the body is complete, because a chunk may end in the middle of a
    // multi-byte character.
    return WholeReply{std::move(*head), base::to_valid_utf8(reply)};
}

// Tells three failures apart: no answer at all, a body that broke off or grew too large after the
// head, and a complete reply with an error status. The body of a successful reply is returned
// unmasked, so callers redact it before logging.
Result<std::string> PolishClient::send_request(std::string body) const {
    const auto request = make_request(std::move(body), false);
    auto reply = post_for_whole_reply(platform::http::Client(plain_options(limits_)), request, limits_.max_body_bytes);
    if (!reply) {
        auto detail = redact(std::move(reply.error().detail));
        if (reply.error().head_seen) return fail(AppError::polish("error reading response body: " + detail));
        return fail(AppError::polish(std::move(detail)));
    }
    if (!reply->head.is_success()) return fail(AppError::polish(api_error(reply->head, redact(std::move(reply->body)))));
    return std::move(reply->body);
}

// A handler can end the transfer only by failing, so even a normal Stop makes http.stream() return
// an error. The flags and own_error record why it ended, and the checks after the call read them
// before looking at the result.
VoidResult PolishClient::stream_request(std::string body, const AbortFlag& abort, std::string_view abort_log_line,
                                        const PayloadHandler& on_payload) const {
    const auto request = make_request(std::move(body), true);
    const platform::http::Client http(stream_options(limits_));
    EventStreamReader reader(limits_.max_event_bytes);

    std::optional<platform::http::ResponseHead> head;
    std::string error_body;
    bool error_body_complete = true;
    bool stopped = false;
    std::optional<AppError> own_error;  // raised here, returned as it is

    platform::http::StreamHandlers handlers;
    handlers.on_head = [&](const platform::http::ResponseHead& received) -> VoidResult {
        head = received;
        return {};
    };
    handlers.on_chunk = [&](std::string_view chunk) -> VoidResult {
        // Relies on on_head having run before the first chunk. The status is tested first so that
        // an error body, which is not an event stream, never reaches the reader; the abort flag is
        // not consulted for such a body.
        if (!head->is_success()) {
            // Read only for the error text, and only so far.
            if (error_body.size() + chunk.size() > limits_.max_body_bytes) {
                error_body_complete = false;
                return fail(AppError::polish("error body too large"));
            }
            error_body.append(chunk);
            return {};
        }
        // The flag is seen only when a chunk arrives, so on a silent stream an abort waits for the
        // next bytes or the idle timeout.
        if (abort && abort->load()) {
            log::info(kTarget, "{}", abort_log_line);
            own_error = AppError::polish("interrupted");
            return fail(*own_error);
        }
        // One chunk may hold several events or only part of one; the reader keeps the rest between
        // calls, so a single reader must serve the whole stream.
        auto flow = reader.feed(chunk, on_payload);
        if (!flow) {
            own_error = std::move(flow.error());
            return fail(*own_error);
        }
        if (*flow == StreamFlow::Stop) {
            stopped = true;
            return fail(AppError::polish("stream ended by its reader"));
        }
        return {};
    };

    auto result = http.stream(request, handlers);
    // The order matters: a Stop and an own error both leave a failed result behind, and testing
    // that first would report them as stream errors.
    if (stopped) return {};
    if (own_error) return fail(std::move(*own_error));
    if (head && !head->is_success()) {
        // An error body that was cut short or too large is left out, so the message then carries
        // the status with nothing after the colon.
        const std::string text = result && error_body_complete ? redact(base::to_valid_utf8(error_body)) : std::string();
        return fail(AppError::polish(api_error(*head, text)));
    }
    if (!result) {
        auto detail = redact(result.error().detail());
        // Once a head has arrived the failure is a broken stream; without one the request was
        // never answered and the client's text stands alone.
        if (head) return fail(AppError::polish("stream error: " + detail));
        return fail(AppError::polish(std::move(detail)));
    }
    return {};
}

// Puts the instructions and hints in the system message and the transcript in the user message.
// The measured time covers everything from building the prompt to decoding the reply.
Result<PolishResult> PolishClient::polish(std::string_view text, const PolishConfig& config,
                                          const std::vector<std::string>& words,
                                          const std::optional<std::string>& context_hint,
                                          const std::optional<std::string>& profile_hint,
                                          const std::optional<std::string>& clipboard_hint) const {
    const auto start = std::chrono::steady_clock::now();
    // Only a custom prompt can carry the placeholder; the built-in one is left as it is.
    auto system = base::replace_all(prompt::build_polish_prompt(config.custom_prompt, words), "{{text}}", text);
    // Appended after the placeholder was replaced, so a literal {{text}} inside a hint stays as it
    // is.
    system = append_sections(std::move(system), {&context_hint, &profile_hint, &clipboard_hint});

    ChatRequest request;
    request.model = model_;
    request.messages.push_back({"system", std::move(system)});
    request.messages.push_back({"user", fmt::format("<transcription>\n{}\n</transcription>", text)});
    request.temperature = 0.0f;
    request.thinking = ThinkingConfig{"disabled"};

    auto body = send_request(to_json_text(request));
    if (!body) return fail(std::move(body.error()));
    log::debug(kTarget, "polish API raw response: {}", redact(*body));

    auto reply = decode_chat_response(*body);
    if (!reply) return fail(AppError::polish("error decoding response body: " + redact(reply.error())));
    // The input is the fallback when the reply has no choice or its content is absent. Content
    // that is present but empty does replace it, giving an empty result.
    std::string polished(text);
    if (!reply->choices.empty() && reply->choices.front().message.content) {
        polished = std::move(*reply->choices.front().message.content);
    }
    return PolishResult{std::string(text), std::move(polished),
                        whole_milliseconds(std::chrono::steady_clock::now() - start)};
}

// Follows the same path as polish(), including the fallback to the input text, but takes no hints
// and leaves the thinking setting out of the request.
Result<PolishResult> PolishClient::translate(std::string_view text, std::string_view target_language) const {
    const auto start = std::chrono::steady_clock::now();
    ChatRequest request;
    request.model = model_;
    request.messages.push_back({"system", prompt::build_translation_prompt(target_language)});
    request.messages.push_back({"user", fmt::format("<text>\n{}\n</text>", text)});
    request.temperature = 0.3f;

    auto body = send_request(to_json_text(request));
    if (!body) return fail(std::move(body.error()));
    log::debug(kTarget, "translate API raw response: {}", redact(*body));

    auto reply = decode_chat_response(*body);
    if (!reply) return fail(AppError::polish("error decoding response body: " + redact(reply.error())));
    std::string translated(text);
    if (!reply->choices.empty() && reply->choices.front().message.content) {
        translated = std::move(*reply->choices.front().message.content);
    }
    return PolishResult{std::string(text), std::move(translated),
                        whole_milliseconds(std::chrono::steady_clock::now() - start)};
}

Result<std::string> PolishClient::chat_stream(framework::App& app, const std::optional<std::string>& context_hint,
                                              const std::optional<std::string>& memory_hint,
                                              const std::vector<session::ChatTurn>& history,
                                              const AbortFlag& abort) const {
    ChatStreamRequest request;
    request.model = model_;
    request.messages.push_back(
        {"system", append_sections(std::string(prompt::CHAT_SYSTEM_PROMPT), {&context_hint, &memory_hint})});
    for (const auto& turn : history) request.messages.push_back({turn.role, turn.content});
    request.temperature = 0.7f;
    request.stream = true;

    // The payload handler below refers to this sender, and its text() is the return value, so it
    // lives outside the handler for the whole stream.
    auto deltas = chat_delta_sender(app, limits_);
    auto streamed = stream_request(
        to_json_text(request), abort, "chat_stream: aborted by user", [&](std::string_view payload) -> Result<StreamFlow> {
            // Tested before decoding, because this end marker is not JSON and would otherwise be
            // skipped as an unparseable chunk.
            if (payload == "[DONE]") return StreamFlow::Stop;
            auto chunk = decode_stream_chunk(payload);
            // One unreadable chunk costs only its own text; the stream goes on.
            if (!chunk) {
                log::debug(kTarget, "chat_stream: 跳过 unparseable chunk: {}", chunk.error());
                return StreamFlow::Continue;
            }
            // Only the first choice is the reply; tool-call fragments mean nothing here.
            if (chunk->choices.empty()) return StreamFlow::Continue;
            const auto& content = chunk->choices.front().delta.content;
            // Chunks without text are common, such as one that only names the role, and append()
            // expects a piece that is not empty.
            if (content && !content->empty()) deltas.append(*content);
            return StreamFlow::Continue;
        });
    // What the window shows ends with the last piece that arrived, whatever ended the stream.
    deltas.finish();
    // On failure or abort the partial text is not returned, though the window has already received
    // it through finish().
    if (!streamed) return fail(std::move(streamed.error()));
    return deltas.text();
}

// A null pointer, a missing hint and an empty one are all skipped without leaving blank lines: "P"
// with an empty hint and "A" gives "P", a blank line and "A".
std::string append_sections(std::string prompt, std::initializer_list<const std::optional<std::string>*> hints) {
    for (const auto* hint : hints) {
        if (hint != nullptr && *hint && !(*hint)->empty()) {
            prompt += "\n\n";
            prompt += **hint;
        }
    }
    return prompt;
}

// Runs while the sender's mutex is held, so nothing called from here may call back into that
// sender. The exception is caught because the sender's destructor can also emit through finish(),
// and one escaping from a destructor would end the process.
void emit_chat_delta(framework::App& app, std::string_view accumulated, std::string_view delta) {
    try {
        app.emit_to(std::string(kChatWindow), "chat:delta", Json{{"accumulated", accumulated}, {"delta", delta}});
    } catch (const std::exception& error) {
        log::debug(kTarget, "chat:delta not delivered: {}", error.what());
    }
}

// The callback keeps a reference to app, which must therefore outlive the returned sender.
ChatDeltaSender chat_delta_sender(framework::App& app, const ClientLimits& limits) {
    return ChatDeltaSender(
        [&app](std::string_view accumulated, std::string_view delta) { emit_chat_delta(app, accumulated, delta); },
        limits.delta_interval);
}

// The cast to unsigned needs a duration that is not negative, which holds for a later steady_clock
// reading minus an earlier one. 1999 microseconds give 1.
std::uint64_t whole_milliseconds(std::chrono::steady_clock::duration elapsed) {
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count());
}

}  // namespace murmo::polish
