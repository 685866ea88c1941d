/*
 * Drafts a reply to a Feishu chat by asking a language model for a small JSON decision. draft_for
 * takes one copy of the settings, finds the chat's contact and resolves the credentials, then
 * hands over to generate_reply. That builds the system prompt and a chronological transcript,
 * posts them and reads the decision out of the model's text. Message lists are expected newest
 * first throughout, and the helpers that pick messages return pointers into the caller's vector,
 * which must outlive them. The clock is passed in, so the time window can be computed from any
 * given time.
 */
#include "feishu/ai_reply.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <tuple>

#include "base/text.hpp"
#include "config/types/read_failure.hpp"
#include "config/types/record_reader.hpp"
#include "config/types/text_source.hpp"
#include "platform/http/client.hpp"
#include "polish/client.hpp"
#include "polish/wire.hpp"
#include "proxy/resolve.hpp"
#include "state/app_state.hpp"

namespace murmo::feishu::ai_reply {

// Declared outside the unnamed namespace and ahead of the functions, because its key table must be
// specialised in murmo::config::detail before read_decision uses it.
struct ReplyDecision {
    bool needs_reply = false;
    std::string draft;
};

}  // namespace murmo::feishu::ai_reply

namespace murmo::config::detail {

// Both keys are required: an answer with only one of them cannot be read and leads to an empty
// draft. They are the names the prompt's last line asks for.
template <>
struct RecordSpec<feishu::ai_reply::ReplyDecision> {
    using R = feishu::ai_reply::ReplyDecision;
    static constexpr std::string_view name = "struct ReplyDecision";
    static constexpr std::string_view array_text = "struct ReplyDecision with 2 elements";
    static constexpr auto fields =
        std::make_tuple(required("needs_reply", &R::needs_reply), required("draft", &R::draft));
};

}  // namespace murmo::config::detail

namespace murmo::feishu::ai_reply {

namespace {

constexpr std::int64_t kContextWindowMs = 172'800'000;  // 48 hours

// The contact hint goes between this part and the rules. Line feeds at the end of one and the
// start of the other keep the blocks apart, also when the hint is empty.
constexpr std::string_view kPromptHead =
    "你是用户的飞书消息助手。分析收到的消息，判断是否需要回复，并生成合适的回复内容。\n\n";
constexpr std::string_view kPromptRules =
    "\n\n规则：\n"
    "- 纯打招呼、通知、已读无需回复的消息，needs_reply 设为 false\n"
    "- 有问题、请求、需要确认的消息，needs_reply 设为 true\n"
    "- 回复要简洁自然，符合即时通讯风格\n"
    "- 使用纯文本，不使用 Markdown\n\n"
    "以 JSON 格式返回：{\"needs_reply\": true/false, \"draft\": \"回复内容（needs_reply 为 false 时为空字符串）\"}";

// The comparison is exact, so "Boss" or an unknown value falls through to the general word for a
// contact.
std::string_view relationship_label(std::string_view relationship) {
    if (relationship == "colleague") return "同事";
    if (relationship == "friend") return "朋友";
    if (relationship == "boss") return "上级";
    return "联系人";
}

std::string_view tone_label(std::string_view tone) { return tone == "formal" ? "正式" : "轻松"; }

// Model, prompt and conversation are escaped as JSON strings, since chat messages may contain
// quotes and line feeds. The rest is fixed text, including the request for a JSON object.
std::string request_body(const Credentials& credentials, std::string_view system, std::string_view user) {
    std::string body = "{\"model\":";
    polish::append_json_string(body, credentials.model);
    body += ",\"messages\":[{\"role\":\"system\",\"content\":";
    polish::append_json_string(body, system);
    body += "},{\"role\":\"user\",\"content\":";
    polish::append_json_string(body, user);
    body += "}],\"temperature\":" + polish::format_f32(0.3f) + ",\"response_format\":{\"type\":\"json_object\"}}";
    return body;
}

// The text is read exactly as the model gave it. A ReadFailure from either the value or finish()
// discards whatever was already filled in; other exceptions pass through.
std::optional<ReplyDecision> read_decision(std::string_view text) {
    ReplyDecision decision;
    try {
        config::detail::TextSource source(text);
        config::detail::read_value(source, decision);
        source.finish();
    } catch (const config::detail::ReadFailure&) {
        return std::nullopt;
    }
    return decision;
}

// The newest message from someone else; else the newest; else none.
const types::LarkMessage* reply_target(const std::vector<types::LarkMessage>& messages, std::string_view user_open_id) {
    for (const auto& message : messages) {
        // A message with no sender id cannot be attributed to someone else, so it is passed over
        // here, though it may still be returned as the newest.
        if (!message.sender_id.empty() && message.sender_id != user_open_id) return &message;
    }
    return messages.empty() ? nullptr : &messages.front();
}

// The service's answer to the request: the reply body of a 2xx, or the error.
Result<std::string> ask(const Credentials& credentials, std::string body) {
    // The same bounds as every other language-model request, and the key masked in texts.
    const polish::ClientLimits limits;
    // Used only for its endpoint and its masking; the exchange itself goes through the plain HTTP
    // client below.
    const polish::PolishClient masking(credentials.base_url, credentials.model, credentials.api_key, limits);
    platform::http::ClientOptions options;
    options.connect_timeout = limits.connect_timeout;
    options.total_timeout = limits.request_timeout;
    options.max_buffered_body = limits.max_body_bytes;
    const platform::http::Client http(options);

    platform::http::Request request;
    request.method = "POST";
    request.url = masking.endpoint();
    request.headers.emplace_back("Authorization", "Bearer " + credentials.api_key);
    request.headers.emplace_back("Content-Type", "application/json");
    request.body = std::move(body);
    auto response = http.send(request);
    if (!response) return fail(AppError::feishu(masking.redact(response.error().detail())));
    // The body is made valid UTF-8 and masked before the status is looked at, so the error text
    // and the successful result are treated alike.
    auto text = masking.redact(base::to_valid_utf8(response->body));
    if (!response->head.is_success()) {
        return fail(AppError::feishu(fmt::format("AI API error {}: {}", response->head.status_text(), text)));
    }
    return text;
}

}  // namespace

OrderedJson to_json(const ReplyDraft& draft) {
    OrderedJson object = OrderedJson::object();
    object["messageId"] = draft.message_id;
    object["chatId"] = draft.chat_id;
    object["draft"] = draft.draft;
    object["edited"] = draft.edited;
    return object;
}

// Milliseconds since the Unix epoch, the unit in which build_context compares message timestamps.
std::int64_t now_unix_millis() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

Credentials resolve_ai_credentials(const config::AiProviderConfig& ai) {
    // The chat model takes precedence, and the general model is used only when none is set.
    return {ai.base_url, ai.chat_model.empty() ? ai.model : ai.chat_model, ai.api_key};
}

// Keeps what followed the user's own latest message, plus that message, within the 48-hour window.
// For the list B3, B2, me, B1 (newest first), span becomes 3 and the result is me, B2, B3,
// provided all three are recent enough.
std::vector<const types::LarkMessage*> build_context(const std::vector<types::LarkMessage>& messages,
                                                     std::string_view user_open_id, std::int64_t now_ms) {
    // A time before the epoch is treated as zero, which keeps the subtraction from overflowing for
    // extreme negative values.
    const std::int64_t cut_off = now_ms < 0 ? -kContextWindowMs : now_ms - kContextWindowMs;
    std::size_t span = messages.size();
    // Without a known user id the whole list is considered; otherwise an empty id would match
    // messages that have no sender id.
    if (!user_open_id.empty()) {
        for (std::size_t i = 0; i < messages.size(); ++i) {
            if (messages[i].sender_id == user_open_id) {
                span = i + 1;
                break;
            }
        }
    }
    std::vector<const types::LarkMessage*> kept;
    for (std::size_t i = 0; i < span; ++i) {
        // Each message is tested on its own, so an old one in the middle does not end the scan.
        if (messages[i].timestamp >= cut_off) kept.push_back(&messages[i]);
    }
    // The input runs from newest to oldest, while the user message announces chronological order.
    std::ranges::reverse(kept);
    return kept;
}

std::string contact_hint(const std::optional<config::ContactProfile>& contact) {
    if (!contact) return {};
    // For "boss" and "formal" this gives "对方是你的上级，请使用正式语气回复。".
    return fmt::format("对方是你的{}，请使用{}语气回复。", relationship_label(contact->relationship),
                       tone_label(contact->tone));
}

std::string system_prompt(std::string_view hint) {
    return std::string(kPromptHead) + std::string(hint) + std::string(kPromptRules);
}

std::string conversation_text(const std::vector<types::LarkMessage>& messages, std::string_view user_open_id,
                              std::int64_t now_ms) {
    auto context = build_context(messages, user_open_id, now_ms);
    // Nothing recent enough: the newest message is still sent alone, whatever its age, so the
    // model has something to answer. Only an empty list gives an empty text.
    if (context.empty()) {
        if (messages.empty()) return {};
        return messages.front().sender_name + "：" + messages.front().content;
    }
    std::string text;
    for (const auto* message : context) {
        if (!text.empty()) text += "\n";
        // The user's own lines are marked "我" so that the model can tell whose side it writes for;
        // the others carry the sender's name.
        text += message->sender_id == user_open_id ? std::string("我") : message->sender_name;
        text += "：" + message->content;
    }
    return text;
}

Result<ReplyDraft> generate_reply(const std::vector<types::LarkMessage>& messages, std::string_view user_open_id,
                                  const std::optional<config::ContactProfile>& contact,
                                  const config::AiProviderConfig& ai, const WallClock& clock) {
    const auto credentials = resolve_ai_credentials(ai);
    // The base URL is checked first because its message names both settings, which also fits the
    // case where neither is filled in.
    if (credentials.base_url.empty()) {
        return fail(AppError::feishu("AI 服务未配置：请在设置中填写 Base URL 和 API Key"));
    }
    if (credentials.api_key.empty()) return fail(AppError::feishu("AI 服务未配置：请在设置中填写 API Key"));

    const auto user =
        fmt::format("对话记录（按时间顺序）：\n{}\n\n请生成回复。", conversation_text(messages, user_open_id, clock()));
    auto body = ask(credentials, request_body(credentials, system_prompt(contact_hint(contact)), user));
    if (!body) return fail(std::move(body.error()));

    auto reply = polish::decode_chat_response(*body);
    // An unreadable envelope is an error, while a readable one without choices or content
    // continues with an empty text.
    if (!reply) return fail(AppError::feishu("decode AI response: " + reply.error()));
    std::string content;
    if (!reply->choices.empty() && reply->choices.front().message.content) {
        content = *reply->choices.front().message.content;
    }
    auto decision = read_decision(content);

    ReplyDraft draft;
    // The ids are set whether or not the model's answer could be read. With no messages they keep
    // their defaults.
    if (const auto* target = reply_target(messages, user_open_id)) {
        draft.message_id = target->message_id;
        draft.chat_id = target->chat_id;
    }
    // An answer that does not decode gives an empty draft, not a failure, so the caller still gets
    // the ids.
    draft.draft = decision ? std::move(decision->draft) : std::string();
    return draft;
}

std::expected<ReplyDraft, std::string> draft_for(state::AppState& state,
                                                 const std::vector<types::LarkMessage>& messages,
                                                 std::string_view user_open_id, const WallClock& clock) {
    // The first message decides the chat, so the list is expected to come from a single one.
    const std::string chat_id = messages.empty() ? std::string() : messages.front().chat_id;
    // One copy serves the contact lookup, the credentials and the model settings, so they stay
    // consistent if the shared configuration changes during the request.
    const config::AppConfig settings = state.config->copy();
    std::optional<config::ContactProfile> contact;
    for (const auto& entry : settings.feishu.contacts) {
        if (entry.chat_id == chat_id) {
            // The first entry for the chat wins. Without one, contact stays empty and the prompt
            // has no hint.
            contact = entry;
            break;
        }
    }
    auto resolved = proxy::resolve_chat_credentials(settings, proxy::ChatMode::Polish);
    if (!resolved) return std::unexpected(resolved.error().to_string());

    // The resolved values are laid over a copy of the provider section, so the other fields keep
    // their configured values.
    auto ai = settings.ai;
    ai.base_url = resolved->base_url;
    ai.model = resolved->model;
    ai.api_key = resolved->api_key;
    auto draft = generate_reply(messages, user_open_id, contact, ai, clock);
    // Callers get plain display text, here with its "Feishu error: " prefix; the error kind is
    // dropped at this boundary.
    if (!draft) return std::unexpected(draft.error().to_string());
    return std::move(*draft);
}

}  // namespace murmo::feishu::ai_reply
