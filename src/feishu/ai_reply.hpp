#pragma once
// Reply drafts for Feishu conversations: asks the configured chat-completions service
// whether the conversation needs an answer from the user and, if so, for a draft. Nothing
// is sent to Feishu here and nothing is kept between calls.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/types/app_config.hpp"
#include "error/app_error.hpp"
#include "feishu/types.hpp"
#include "framework/json.hpp"

namespace murmo::state {
struct AppState;
}

namespace murmo::feishu::ai_reply {

struct ReplyDraft {
    std::string message_id;
    std::string chat_id;
    std::string draft;
    bool edited = false;

    bool operator==(const ReplyDraft&) const = default;
};

// {messageId, chatId, draft, edited} in that order.
OrderedJson to_json(const ReplyDraft& draft);

struct Credentials {
    std::string base_url;
    std::string model;
    std::string api_key;
};

// Milliseconds since the Unix epoch (negative before it); a seam for tests.
using WallClock = std::function<std::int64_t()>;
std::int64_t now_unix_millis();

// Base URL and key as they are; the model is chatModel when that is set, else model.
Credentials resolve_ai_credentials(const config::AiProviderConfig& ai);

// The conversation since (and including) the user's own latest message, limited to the last
// 48 hours, oldest first. `messages` runs newest first.
std::vector<const types::LarkMessage*> build_context(const std::vector<types::LarkMessage>& messages,
                                                     std::string_view user_open_id, std::int64_t now_ms);

// "对方是你的{relationship}，请使用{tone}语气回复。", or empty without a contact.
std::string contact_hint(const std::optional<config::ContactProfile>& contact);
std::string system_prompt(std::string_view hint);
// The lines "{speaker}：{content}" the model reads, oldest first.
std::string conversation_text(const std::vector<types::LarkMessage>& messages, std::string_view user_open_id,
                              std::int64_t now_ms);

// Asks the service for a draft. `ai` carries the resolved base URL, model and key. Errors
// are AppError::Feishu; an answer that is not a readable decision gives an empty draft.
Result<ReplyDraft> generate_reply(const std::vector<types::LarkMessage>& messages, std::string_view user_open_id,
                                  const std::optional<config::ContactProfile>& contact,
                                  const config::AiProviderConfig& ai, const WallClock& clock = now_unix_millis);

// The command's work: settings snapshot, contact lookup, credentials, draft; the failure is
// the display text the page receives.
std::expected<ReplyDraft, std::string> draft_for(state::AppState& state,
                                                 const std::vector<types::LarkMessage>& messages,
                                                 std::string_view user_open_id,
                                                 const WallClock& clock = now_unix_millis);

}  // namespace murmo::feishu::ai_reply
