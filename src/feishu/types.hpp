#pragma once
// The records in which the Feishu integration hands chats and messages to the pages, and
// the conversions that build them from the JSON items lark-cli prints. The conversions
// never fail: an item without its id is left out, every other missing or mistyped field
// takes its default.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "framework/json.hpp"

namespace murmo::feishu::types {

struct LarkMessage {
    std::string message_id;
    // The container that was queried for the message (a chat id, or a user's open id for a
    // one-to-one chat opened by user), not a field of the item.
    std::string chat_id;
    std::string sender_id;
    std::string sender_name;
    std::string content;
    bool is_markdown = false;
    std::int64_t timestamp = 0;  // milliseconds since the Unix epoch; 0 when unknown
    std::string chat_type;
    std::optional<bool> needs_reply;

    bool operator==(const LarkMessage&) const = default;
};

struct ChatInfo {
    std::string chat_id;
    std::string name;
    std::string chat_type;
    std::int64_t unread_count = 0;

    bool operator==(const ChatInfo&) const = default;
};

struct InboxCard {
    std::string chat_id;
    std::string chat_name;
    std::string chat_type;
    std::vector<LarkMessage> messages;  // newest first
    std::string draft;

    bool operator==(const InboxCard&) const = default;
};

// The JSON forms, keys in declared order, every key present.
OrderedJson to_json(const LarkMessage& message);
OrderedJson to_json(const ChatInfo& chat);
OrderedJson to_json(const InboxCard& card);
template <class T>
OrderedJson to_json_array(const std::vector<T>& records) {
    auto array = OrderedJson::array();
    for (const auto& record : records) array.push_back(to_json(record));
    return array;
}

// Reads messages the pages send back (an array of LarkMessage); the failure is the
// reader's message ("missing field `chatId`").
std::expected<std::vector<LarkMessage>, std::string> read_messages(const Json& value);

// The conversions of one element of the arrays lark-cli prints.
std::optional<LarkMessage> message_from_item(const Json& item, std::string_view container_id);
std::optional<ChatInfo> chat_from_item(const Json& item);
std::optional<ChatInfo> contact_from_item(const Json& item);

// A rich-text post flattened into markdown-like text; "[富文本]" when nothing readable is in it.
std::string extract_post_text(const Json& post);

// The display name a message gets before any name is resolved: "飞书机器人" for an app,
// "用户_" with six characters of an open id, "用户" otherwise.
std::string default_sender_name(std::string_view sender_id, bool sent_by_app);

// "ou_…": a user's open id rather than a chat id.
bool is_open_id(std::string_view id);

}  // namespace murmo::feishu::types
