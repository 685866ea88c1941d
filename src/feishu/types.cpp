/*
 * Converts between lark-cli's JSON items, the Feishu records and the JSON the pages see. On the
 * way in, message_from_item reads an item through the tolerant lookups text_at and value_at, picks
 * a sender name, and lets content_for turn the content string into display text; posts go on to
 * extract_post_text, which flattens paragraphs into markdown-like lines. On the way out, to_json
 * writes the keys that read_messages later expects back. Reading from the pages is strict and can
 * fail, while reading tool items falls back to defaults.
 */
#include "feishu/types.hpp"

#include <charconv>
#include <limits>
#include <tuple>

#include "base/logging.hpp"
#include "base/text.hpp"
#include "config/types/read_failure.hpp"
#include "config/types/record_reader.hpp"
#include "config/types/value_source.hpp"
#include "framework/json.hpp"
#include "tools/text.hpp"

// The page's messages are read by the settings reader's strict record machinery, so a
// malformed argument is named the way every other record's is.
namespace murmo::config::detail {

// The keys must match those written by to_json(LarkMessage), so that a message handed to a page
// can be read back. The 9 in array_text is the number of entries in fields and has to change with
// it.
template <>
struct RecordSpec<feishu::types::LarkMessage> {
    using R = feishu::types::LarkMessage;
    static constexpr std::string_view name = "struct LarkMessage";
    static constexpr std::string_view array_text = "struct LarkMessage with 9 elements";
    static constexpr auto fields = std::make_tuple(
        required("messageId", &R::message_id), required("chatId", &R::chat_id), required("senderId", &R::sender_id),
        required("senderName", &R::sender_name), required("content", &R::content),
        defaulted("isMarkdown", &R::is_markdown, &value_initialised<bool>), required("timestamp", &R::timestamp),
        required("chatType", &R::chat_type), optional("needsReply", &R::needs_reply));
};

}  // namespace murmo::config::detail

namespace murmo::feishu::types {

namespace {

constexpr const char* kTarget = "murmo_lib::feishu::types";

// The string under the key, or none (missing key, not an object, another type).
const std::string* text_at(const Json& value, std::string_view key) {
    if (!value.is_object()) return nullptr;
    auto found = value.find(key);
    if (found == value.end() || !found->is_string()) return nullptr;
    return &found->get_ref<const std::string&>();
}

const Json* value_at(const Json& value, std::string_view key) {
    if (!value.is_object()) return nullptr;
    auto found = value.find(key);
    return found == value.end() ? nullptr : &*found;
}

std::string text_or(const Json& value, std::string_view key, std::string_view fallback) {
    const auto* text = text_at(value, key);
    return text ? *text : std::string(fallback);
}

// Optional sign, then digits only; anything else, or overflow, is 0.
std::int64_t parse_create_time(const std::string* text) {
    if (text == nullptr || text->empty()) return 0;
    std::string_view digits = *text;
    bool negative = false;
    if (digits.front() == '+' || digits.front() == '-') {
        negative = digits.front() == '-';
        digits.remove_prefix(1);
    }
    if (digits.empty()) return 0;
    std::uint64_t magnitude = 0;
    // For an unsigned type from_chars takes no sign, so "+-5" fails here; the end check rejects a
    // tail such as the "a" in "12a".
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), magnitude);
    if (ec != std::errc() || end != digits.data() + digits.size()) return 0;
    constexpr auto max = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    // The negative range reaches one further than the positive one: "-9223372036854775808" has
    // magnitude max + 1, which does not fit std::int64_t before negation, so the minimum is
    // returned directly.
    if (negative) {
        if (magnitude > max + 1) return 0;
        return magnitude == max + 1 ? std::numeric_limits<std::int64_t>::min() : -static_cast<std::int64_t>(magnitude);
    }
    if (magnitude > max) return 0;
    return static_cast<std::int64_t>(magnitude);
}

// A message's content comes from the chat service: bounded like any JSON from outside.
std::optional<Json> parse_json(std::string_view text) {
    auto value = framework::parse_bounded_json(text, framework::kMaxJsonTextBytes);
    if (!value) return std::nullopt;
    return std::move(*value);
}

// {"text":"hi"} yields "hi"; content that does not parse, or has no string under "text", is shown
// as it came.
std::string text_content(const std::string& raw) {
    if (auto parsed = parse_json(raw)) {
        if (const auto* text = text_at(*parsed, "text")) return *text;
    }
    return raw;
}

// raw is parsed for text and post alone; the other types get a fixed label, and an unlisted type
// ends as "[消息]".
std::string content_for(std::string_view msg_type, const std::string& raw) {
    if (msg_type == "text") return text_content(raw);
    if (msg_type == "post") {
        auto parsed = parse_json(raw);
        return parsed ? extract_post_text(*parsed) : "[富文本]";
    }
    if (msg_type == "image") return "[图片]";
    if (msg_type == "file") return "[文件]";
    if (msg_type == "audio") return "[语音]";
    if (msg_type == "media") return "[视频]";
    if (msg_type == "sticker") return "[表情包]";
    if (msg_type == "share_card") return "[名片]";
    if (msg_type == "interactive") return "[卡片消息]";
    return "[消息]";
}

// --- Post flattening ----------------------------------------------------------------------

bool has_style(const Json& element, std::string_view style) {
    const auto* styles = value_at(element, "style");
    if (styles == nullptr || !styles->is_array()) return false;
    for (const auto& entry : *styles) {
        if (entry.is_string() && entry.get_ref<const std::string&>() == style) return true;
    }
    return false;
}

// Markers nest in a fixed order: "hi" with all three styles becomes "**hi**", then "***hi***",
// then "~~***hi***~~". Empty text returns early, as markers around nothing would count as readable
// content in lines_of.
std::string styled_text(const Json& element) {
    std::string text = text_or(element, "text", "");
    if (text.empty()) return text;
    if (has_style(element, "bold")) text = "**" + text + "**";
    if (has_style(element, "italic")) text = "*" + text + "*";
    if (has_style(element, "lineThrough")) text = "~~" + text + "~~";
    return text;
}

// An element with no tag, or with one not listed here, contributes its styled text, which may be
// empty. A link without text gives <href>, and one without href gives its plain text.
std::string piece_of(const Json& element) {
    const auto* tag_text = text_at(element, "tag");
    const std::string_view tag = tag_text ? std::string_view(*tag_text) : std::string_view();
    if (tag == "a") {
        const std::string text = text_or(element, "text", "");
        const std::string href = text_or(element, "href", "");
        if (href.empty()) return text;
        return text.empty() ? "<" + href + ">" : "[" + text + "](" + href + ")";
    }
    if (tag == "at") return "@" + text_or(element, "user_name", "用户");
    if (tag == "hr") return "---";
    if (tag == "img") return "[图片]";
    if (tag == "media") return "[视频]";
    if (tag == "emotion") return "[表情]";
    if (tag == "code_block") {
        // The outer newlines keep the fences on lines of their own when other elements share the
        // paragraph.
        return "\n```" + text_or(element, "language", "") + "\n" + text_or(element, "text", "") + "\n```\n";
    }
    return styled_text(element);
}

bool is_blank(std::string_view line) { return base::trim_white_space(line).empty(); }

// Gives the title in bold, then one line per paragraph. Blank paragraphs between others stay, but
// trailing blank ones are popped, so a body with nothing readable gives an empty vector;
// extract_post_text relies on that to try its next candidate.
std::vector<std::string> lines_of(const Json& body) {
    std::vector<std::string> lines;
    if (const auto* title = text_at(body, "title"); title && !title->empty()) lines.push_back("**" + *title + "**");
    if (const auto* content = value_at(body, "content"); content && content->is_array()) {
        for (const auto& paragraph : *content) {
            if (!paragraph.is_array()) continue;
            std::string line;
            for (const auto& element : paragraph) line += piece_of(element);
            lines.push_back(std::move(line));
        }
    }
    while (!lines.empty() && is_blank(lines.back())) lines.pop_back();
    return lines;
}

std::string joined(const std::vector<std::string>& lines) {
    std::string text;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i > 0) text += "\n\n";
        text += lines[i];
    }
    return text;
}

}  // namespace

OrderedJson to_json(const LarkMessage& message) {
    OrderedJson object = OrderedJson::object();
    object["messageId"] = message.message_id;
    object["chatId"] = message.chat_id;
    object["senderId"] = message.sender_id;
    object["senderName"] = message.sender_name;
    object["content"] = message.content;
    object["isMarkdown"] = message.is_markdown;
    object["timestamp"] = message.timestamp;
    object["chatType"] = message.chat_type;
    object["needsReply"] = message.needs_reply ? OrderedJson(*message.needs_reply) : OrderedJson(nullptr);
    return object;
}

OrderedJson to_json(const ChatInfo& chat) {
    OrderedJson object = OrderedJson::object();
    object["chatId"] = chat.chat_id;
    object["name"] = chat.name;
    object["chatType"] = chat.chat_type;
    object["unreadCount"] = chat.unread_count;
    return object;
}

OrderedJson to_json(const InboxCard& card) {
    OrderedJson object = OrderedJson::object();
    object["chatId"] = card.chat_id;
    object["chatName"] = card.chat_name;
    object["chatType"] = card.chat_type;
    object["messages"] = to_json_array(card.messages);
    object["draft"] = card.draft;
    return object;
}

std::expected<std::vector<LarkMessage>, std::string> read_messages(const Json& value) {
    std::vector<LarkMessage> messages;
    // The record reader reports a bad value by throwing; the catch turns that into the returned
    // error, and messages read before the failure are discarded.
    try {
        config::detail::ValueSource source(value);
        config::detail::read_value(source, messages);
    } catch (const config::detail::ReadFailure& failure) {
        return std::unexpected(failure.message);
    }
    return messages;
}

// This is a prefix check: "ou_" alone passes, although is_well_formed_open_id asks for more. The
// length it ensures makes substr(3) in default_sender_name valid.
bool is_open_id(std::string_view id) { return id.size() >= 3 && id.starts_with("ou_"); }

std::string default_sender_name(std::string_view sender_id, bool sent_by_app) {
    if (sent_by_app) return "飞书机器人";
    if (!is_open_id(sender_id)) return "用户";
    // The prefix is cut first: "ou_abcdef123" gives "用户_abcdef".
    return "用户_" + tools::text::first_chars(sender_id.substr(3), 6);
}

std::optional<LarkMessage> message_from_item(const Json& item, std::string_view container_id) {
    const auto* message_id = text_at(item, "message_id");
    if (message_id == nullptr) return std::nullopt;
    LarkMessage message;
    message.message_id = *message_id;
    const Json* sender = value_at(item, "sender");
    // Without a sender an empty Json takes its place, so the lookups below find nothing and
    // sender_id becomes "". The reference keeps the temporary alive to the end of the function,
    // which sender_type needs because it points into it.
    const Json& sender_object = sender ? *sender : Json();
    message.sender_id = text_or(sender_object, "id", "");
    const auto* sender_type = text_at(sender_object, "sender_type");
    message.sender_name = default_sender_name(message.sender_id, sender_type && *sender_type == "app");
    message.timestamp = parse_create_time(text_at(item, "create_time"));
    const std::string msg_type = text_or(item, "msg_type", "text");
    const Json* body = value_at(item, "body");
    // Without a string under body.content the message is still returned, with empty content.
    if (const auto* raw = body ? text_at(*body, "content") : nullptr) message.content = content_for(msg_type, *raw);
    message.is_markdown = msg_type == "post";
    message.chat_id = std::string(container_id);
    message.chat_type = text_or(item, "chat_type", "p2p");
    return message;
}

std::optional<ChatInfo> chat_from_item(const Json& item) {
    const auto* chat_id = text_at(item, "chat_id");
    if (chat_id == nullptr) return std::nullopt;
    return ChatInfo{*chat_id, text_or(item, "name", "未知"), text_or(item, "chat_type", "p2p"), 0};
}

std::optional<ChatInfo> contact_from_item(const Json& item) {
    const auto* chat_id = text_at(item, "p2p_chat_id");
    // An empty id is rejected like a missing one, so a contact lacking a chat id yields no record.
    if (chat_id == nullptr || chat_id->empty()) return std::nullopt;
    return ChatInfo{*chat_id, text_or(item, "localized_name", "未知"), "p2p", 0};
}

// Tries zh_cn, then en_us, then the post itself as a body, for posts without a language level. The
// first with a readable line wins: an empty zh_cn beside a filled en_us gives the en_us text.
std::string extract_post_text(const Json& post) {
    for (const char* key : {"zh_cn", "en_us"}) {
        if (const auto* body = value_at(post, key)) {
            if (auto lines = lines_of(*body); !lines.empty()) return joined(lines);
        }
    }
    if (auto lines = lines_of(post); !lines.empty()) return joined(lines);
    // Logs the size and not the content; the replace handler keeps dump from throwing on invalid
    // UTF-8.
    log::debug(kTarget, "extract_post_text: could not extract any text from post: {} bytes",
               post.dump(-1, ' ', false, Json::error_handler_t::replace).size());
    return "[富文本]";
}

}  // namespace murmo::feishu::types
