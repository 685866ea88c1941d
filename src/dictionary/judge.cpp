/*
 * Sends the user's edits of an inserted text to a chat-completions service and turns the answer
 * into new dictionary words. The entry point builds two messages, serialises them by hand and
 * posts them through a bounded HTTP client. The reply is then checked in a fixed order: transport,
 * status, envelope, content, words. A PolishClient made from the same credentials supplies the
 * endpoint and masks the key in error texts, so service text has to pass through its redact before
 * it enters an error.
 */
#include "dictionary/judge.hpp"

#include <fmt/format.h>

#include "base/text.hpp"
#include "platform/http/client.hpp"
#include "polish/wire.hpp"

namespace murmo::dictionary::judge {

namespace {

// The exchange's own bounds: the judge runs in the background, so a dead service must end
// it rather than keep a worker forever.
platform::http::ClientOptions request_options(const polish::ClientLimits& limits) {
    platform::http::ClientOptions options;
    options.connect_timeout = limits.connect_timeout;
    options.total_timeout = limits.request_timeout;
    options.max_buffered_body = limits.max_body_bytes;
    return options;
}

// POSTs the body and reads the whole reply, whatever its status. Errors carry the
// client's text with the key masked.
Result<polish::WholeReply> post(const polish::PolishClient& target, const std::string& api_key, std::string body,
                                const polish::ClientLimits& limits) {
    platform::http::Request request;
    request.method = "POST";
    request.url = target.endpoint();
    request.headers.emplace_back("Content-Type", "application/json");
    request.headers.emplace_back("Authorization", "Bearer " + api_key);
    request.body = std::move(body);

    // The body limit is given twice, once in the client's options and once to the reading helper,
    // and both come from the same field.
    auto reply = polish::post_for_whole_reply(platform::http::Client(request_options(limits)), request,
                                              limits.max_body_bytes);
    if (!reply) {
        const auto detail = target.redact(std::move(reply.error().detail));
        // With head_seen set, the failure came while the body was being read; otherwise no
        // response head had arrived. Moving detail out above leaves this flag intact.
        if (reply.error().head_seen) return fail(AppError::polish("judge read body: " + detail));
        return fail(AppError::polish("judge http: " + detail));
    }
    // A 4xx or 5xx reply is still a value here; the caller judges the status.
    return std::move(*reply);
}

}  // namespace

// Labels count from 1, so {"a", "b"} gives "[T1] a" and "[T2] b" with one line feed between them.
// These labels and both bracketed headings are the ones the system prompt describes, so they must
// change together with it. Nothing is escaped here; to_json_text does that later.
std::string build_user_message(std::string_view injected_text, const std::vector<std::string>& snapshots) {
    std::string edits;
    for (std::size_t i = 0; i < snapshots.size(); ++i) {
        if (i > 0) edits += '\n';
        edits += fmt::format("[T{}] {}", i + 1, snapshots[i]);
    }
    return fmt::format("【注入文本】\n{}\n\n【用户编辑轨迹】\n{}", injected_text, edits);
}

// Every string value goes through append_json_string, because transcripts and snapshots may hold
// quotes or line feeds that would break the body. The temperature is appended bare, as a JSON
// number.
std::string to_json_text(const ChatRequest& request) {
    std::string out = "{\"model\":";
    polish::append_json_string(out, request.model);
    out += ",\"messages\":[";
    for (std::size_t i = 0; i < request.messages.size(); ++i) {
        if (i > 0) out += ',';
        out += "{\"role\":";
        polish::append_json_string(out, request.messages[i].role);
        out += ",\"content\":";
        polish::append_json_string(out, request.messages[i].content);
        out += '}';
    }
    out += "],\"temperature\":" + polish::format_f32(request.temperature);
    out += ",\"response_format\":{\"type\":";
    polish::append_json_string(out, request.response_format.type);
    out += "}}";
    return out;
}

Result<std::vector<LearnedWord>> inner_judge_dictionary(const std::string& base_url, const std::string& model,
                                                        const std::string& api_key, const std::string& injected_text,
                                                        const std::vector<std::string>& snapshots,
                                                        const std::vector<std::string>& existing,
                                                        const polish::ClientLimits& limits) {
    // Tested before the credentials, so a call with nothing to judge succeeds even when no service
    // is set up.
    if (snapshots.empty()) return std::vector<LearnedWord>{};
    if (base_url.empty() || model.empty() || api_key.empty()) {
        return fail(AppError::polish("judge: missing AI credentials (base_url / model / api_key)"));
    }
    // Used for its endpoint rule and its masking of the key; the request itself is ours,
    // since the judge reads the body before it looks at the status.
    const polish::PolishClient target(base_url, model, api_key, limits);

    ChatRequest request;
    request.model = model;
    request.messages.push_back({"system", std::string(JUDGE_SYSTEM_PROMPT)});
    request.messages.push_back({"user", build_user_message(injected_text, snapshots)});

    auto exchange = post(target, api_key, to_json_text(request), limits);
    if (!exchange) return fail(std::move(exchange.error()));
    if (!exchange->head.is_success()) {
        // The body is quoted in the error because it usually says what the service objected to,
        // and it is masked because a service may echo the key.
        return fail(AppError::polish(
            fmt::format("judge {}: {}", exchange->head.status_text(), target.redact(std::move(exchange->body)))));
    }
    auto envelope = decode_chat_response(exchange->body);
    if (!envelope) return fail(AppError::polish("judge parse envelope: " + target.redact(envelope.error())));
    // Only the first choice is read. An empty content string passes this test and is left to
    // parse_reply.
    if (envelope->choices.empty() || !envelope->choices.front().message.content) {
        return fail(AppError::polish("judge empty content"));
    }
    auto reply = parse_reply(*envelope->choices.front().message.content);
    // detail() is taken instead of to_string(), since wrapping the latter again would repeat the
    // "Polish error: " prefix. The wrapping is needed because parse_reply quotes the model's text
    // without masking it.
    if (!reply) return fail(AppError::polish(target.redact(reply.error().detail())));
    return filter_words(std::move(reply->words), existing);
}

}  // namespace murmo::dictionary::judge
