#pragma once
// Readers of what lark-cli prints. Each parses the output as JSON from outside (bounded in
// size and depth) and fails only when it is not JSON, with the JSON reader's message; items
// without their id are left out, and every other missing or mistyped field takes its default.

#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "feishu/types.hpp"

namespace murmo::feishu::cli {

// The chats of /im/v1/chats (data.items).
std::expected<std::vector<types::ChatInfo>, std::string> read_chat_list(std::string_view output);
// The one-to-one chats of a contact search (data.users).
std::expected<std::vector<types::ChatInfo>, std::string> read_contacts(std::string_view output);
// The messages of /im/v1/messages (data.items), each carrying the queried container's id.
std::expected<std::vector<types::LarkMessage>, std::string> read_message_list(std::string_view output,
                                                                             std::string_view container_id);
// data.user.name; "未知" when it is missing or not a string.
std::expected<std::string, std::string> read_user_name(std::string_view output);

// What `auth status` prints: signed in as a user, and the user's open id when given. Output
// that is not a JSON object reads as signed out.
struct SignInState {
    bool logged_in = false;
    std::string user_open_id;
};
SignInState read_sign_in_state(std::string_view output);

}  // namespace murmo::feishu::cli
