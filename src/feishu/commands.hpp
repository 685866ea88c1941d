#pragma once
// The Feishu commands the pages call. Every one runs off the main thread: the ones that run
// lark-cli wait for it on the blocking pool, so a slow tool never freezes a window.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "feishu/types.hpp"
#include "framework/command_context.hpp"

namespace murmo::state {
struct AppState;
}

namespace murmo::feishu::commands {

using framework::CommandContext;
using framework::CommandOutcome;

// Run lark-cli directly for the page.
CommandOutcome feishu_check_cli(CommandContext& context);
CommandOutcome feishu_list_chats(CommandContext& context);
CommandOutcome feishu_search_contacts(CommandContext& context);
CommandOutcome feishu_send_reply(CommandContext& context);
CommandOutcome feishu_auth_status(CommandContext& context);

// Chats, inbox and the window.
CommandOutcome feishu_fetch_messages(CommandContext& context);
CommandOutcome feishu_fetch_inbox(CommandContext& context);
CommandOutcome feishu_open_window(CommandContext& context);

CommandOutcome feishu_start_watcher(CommandContext& context);
CommandOutcome feishu_stop_watcher(CommandContext& context);
CommandOutcome feishu_generate_reply(CommandContext& context);

CommandOutcome feishu_lark_cli_status(CommandContext& context);
CommandOutcome feishu_install_lark_cli(CommandContext& context);
CommandOutcome feishu_uninstall_lark_cli(CommandContext& context);

// --- The work behind the fetch commands ---------------------------------------------------

// A chat's messages with sender names resolved (and cached); records the newest message as
// last seen. The failure is the display text the page receives.
std::expected<std::vector<types::LarkMessage>, std::string> fetch_chat_messages(
    state::AppState& state, const std::string& chat_id, std::uint32_t limit,
    const std::optional<std::string>& chat_name);

// The chats whose newest message (within 48 hours of `now_ms`) is from someone else, newest
// first, with names resolved.
std::expected<std::vector<types::InboxCard>, std::string> fetch_inbox(state::AppState& state,
                                                                      const std::string& user_open_id,
                                                                      std::int64_t now_ms);

inline constexpr std::size_t kInboxFetchesAtOnce = 8;
inline constexpr std::uint32_t kInboxMessages = 20;
inline constexpr std::int64_t kInboxWindowMs = 172'800'000;

}  // namespace murmo::feishu::commands
