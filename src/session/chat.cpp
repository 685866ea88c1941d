// One turn of the chat with the assistant, shared by a spoken question (the stop of a chat
// session) and a typed one (send_chat_message).

#include <fmt/format.h>

#include "base/logging.hpp"
#include "base/unicode_text.hpp"
#include "memory/prompt.hpp"
#include "polish/client.hpp"
#include "polish/prompt.hpp"
#include "proxy/resolve.hpp"
#include "session/manager.hpp"
#include "tools/chat.hpp"

namespace murmo::session {

namespace {

constexpr const char* kTarget = "murmo_lib::session::manager";

// The tool loop reports the user's abort with an error text holding this word.
constexpr std::string_view kInterrupted = "interrupted";

// The assistant's answer for this conversation: streamed plainly when no tool is
// registered, through the tool loop otherwise.
Result<std::string> ask_assistant(framework::App& app, state::AppState& state, const polish::PolishClient& client,
                                  const std::vector<ChatTurn>& conversation, const ChatOptions& options) {
    std::optional<std::string> context_hint;
    if (auto context = state.window_context->copy()) context_hint = context->chat_hint();
    std::optional<std::string> memory_hint;
    {
        auto store = state.memory_store->lock();
        memory_hint = memory::build_memory_hint(*store);
    }
    const auto definitions = state.tool_registry->definitions();
    log::info(kTarget, "chat: tool_defs count = {}", definitions.size());
    if (definitions.empty()) {
        return client.chat_stream(app, context_hint, memory_hint, conversation, state.chat_abort_flag);
    }
    return tools::chat_stream_with_tools(client, app, context_hint, memory_hint, conversation, definitions,
                                         state.tool_registry, state.tool_abort,
                                         tools::front_end_confirm(app, state.pending_confirmations, options.confirm_wait),
                                         state.chat_abort_flag);
}

std::vector<ChatTurn> history_copy(state::AppState& state) { return state.chat_history->copy(); }

}  // namespace

std::string_view plain_chat_prompt() { return polish::prompt::CHAT_SYSTEM_PROMPT; }

std::string chat_failure_reply(std::string_view failure) { return fmt::format("（AI 回答失败：{}）", failure); }

ChatOutcome apply_chat_standalone(framework::App& app, const std::shared_ptr<state::AppState>& state,
                                  const std::string& text, const ChatOptions& options) {
    // An abort sent before this turn began is not meant for it.
    state->chat_abort_flag->store(false);
    if (text.empty()) return {std::string(), history_copy(*state)};

    const config::AppConfig settings = state->config->copy();
    auto credentials = proxy::resolve_chat_credentials(settings, proxy::ChatMode::Chat);
    if (!credentials) {
        log::warn(kTarget, "chat: skipping ({})", credentials.error().to_string());
        return {text, history_copy(*state)};
    }
    const polish::PolishClient client(std::move(credentials->base_url), std::move(credentials->model),
                                      std::move(credentials->api_key));
    std::vector<ChatTurn> conversation;
    {
        auto history = state->chat_history->lock();
        history->push_back({"user", text});
        conversation = *history;
    }

    auto reply = ask_assistant(app, *state, client, conversation, options);
    if (reply) {
        log::info(kTarget, "chat: got reply ({} chars)", base::code_points(*reply).size());
        auto history = state->chat_history->lock();
        history->push_back({"assistant", *reply});
        return {std::move(*reply), *history};
    }
    const std::string failure = reply.error().to_string();
    if (failure.find(kInterrupted) != std::string::npos) {
        log::info(kTarget, "chat: interrupted by user");
        return {std::string(), history_copy(*state)};
    }
    log::warn(kTarget, "chat: failed ({}), returning error message", failure);
    // The failure is shown, not kept: the question stays the last turn of the history.
    return {chat_failure_reply(failure), history_copy(*state)};
}

}  // namespace murmo::session
