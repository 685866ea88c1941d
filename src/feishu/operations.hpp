#pragma once
// The six Feishu operations: each runs lark-cli with a fixed argument list, as the signed-in
// Feishu user of the tool, and reads the JSON it prints. All block; all fail with
// AppError::Feishu. Also the blocking-pool jobs through which the background callers run them.

#include <cstdint>
#include <future>
#include <string>
#include <string_view>
#include <vector>

#include "error/app_error.hpp"
#include "feishu/tool_output.hpp"
#include "feishu/types.hpp"

namespace murmo::feishu::cli {

// The chats the user is in, then the people the user has chatted with whose one-to-one chat
// is not among them.
Result<std::vector<types::ChatInfo>> list_chats();
// People matching the query, as one-to-one chats; an empty query leaves "--query" out.
Result<std::vector<types::ChatInfo>> search_contacts(const std::string& query);
// The newest `limit` messages of a chat (chat id) or of the one-to-one chat with a user
// (open id), newest first; one page only.
Result<std::vector<types::LarkMessage>> fetch_messages(const std::string& id, std::uint32_t limit);
// Sends a plain-text message to a chat or, for an open id, to the user.
VoidResult send_message(const std::string& id, const std::string& text);
// A user's display name; "未知" when the tool knows none. Only a well-formed open id is
// looked up: the id goes into the request path.
Result<std::string> resolve_user_name(const std::string& open_id);
// The tool's sign-in state as the compact JSON text {logged_in, user_open_id, cli, raw}.
Result<std::string> auth_status();

// "ou_" followed by 1 to 128 characters of [A-Za-z0-9_-].
bool is_well_formed_open_id(std::string_view id);

// The argument lists, byte for byte.
std::vector<std::string> fetch_messages_args(const std::string& id, std::uint32_t limit);
std::vector<std::string> send_message_args(const std::string& id, const std::string& text);
std::vector<std::string> search_contacts_args(const std::string& query);

// --- Jobs on the blocking pool ----------------------------------------------------------
// Each owns its copies; the future holds the operation's result (a job that throws hands
// the exception to whoever waits). The per-chat fetches of the inbox and the watcher run
// through FanOut (fan_out.hpp), which bounds how many run at once.

std::future<Result<std::vector<types::ChatInfo>>> chat_list_job();
std::future<Result<std::vector<types::LarkMessage>>> chat_fetch_job(std::string chat_id, std::uint32_t limit);
std::future<Result<std::string>> name_job(std::string open_id);

}  // namespace murmo::feishu::cli
