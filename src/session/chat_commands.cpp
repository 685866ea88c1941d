// The chat window's commands. Their refusals are bare texts, not session errors: the chat
// window shows them as they are.

#include <fmt/format.h>

#include "base/text.hpp"
#include "session/commands.hpp"
#include "session/manager.hpp"

namespace murmo::session {

namespace {

SessionEvent chat_event(SessionState state) {
    SessionEvent event;
    event.state = state;
    event.is_chat = true;
    return event;
}

}  // namespace

framework::CommandOutcome trigger_chat_mode(framework::CommandContext& context) {
    auto state = context.state<state::AppState>();
    if (!state) return std::unexpected(state.error());
    const SessionState current = (*state)->session_state->copy();
    if (current != SessionState::Idle) {
        return std::unexpected(framework::CommandError(
            fmt::format("Cannot enter chat mode from state: {}", display_name(current))));
    }
    (*state)->chat_mode_active->store(true);
    (*state)->chat_history->set({});
    // The chat window opens on an empty conversation; the session itself stays idle.
    auto ready = chat_event(SessionState::Ready);
    ready.chat_history = std::vector<ChatTurn>{};
    context.app().emit("session:state_changed", to_json(ready));
    context.app().emit("session:state_changed", to_json(chat_event(SessionState::Idle)));
    return Json(nullptr);
}

framework::CommandOutcome send_chat_message(framework::CommandContext& context) {
    auto text = context.args().string("text");
    if (!text) return std::unexpected(text.error());
    auto state = context.state<state::AppState>();
    if (!state) return std::unexpected(state.error());
    const std::string question(base::trim_white_space(*text));
    if (question.empty()) return std::unexpected(framework::CommandError("Empty message"));

    SessionManager manager(context.app(), *state);
    // Checked and taken in one hold: of two messages sent together one waits its turn.
    if (auto refused = manager.store_from(SessionState::Idle, SessionState::Processing)) {
        return std::unexpected(
            framework::CommandError(fmt::format("Cannot send message from state: {}", display_name(*refused))));
    }
    (*state)->chat_mode_active->store(true);
    context.app().emit("session:state_changed", to_json(chat_event(SessionState::Processing)));

    auto outcome = apply_chat_standalone(context.app(), *state, question);

    // The ready chat is shown, not stored: the session is idle again right after it.
    auto ready = chat_event(SessionState::Ready);
    ready.polished_text = std::move(outcome.reply);
    ready.chat_history = std::move(outcome.history);
    context.app().emit("session:state_changed", to_json(ready));
    manager.store(SessionState::Idle);
    context.app().emit("session:state_changed", to_json(SessionEvent{}));
    return Json(nullptr);
}

framework::CommandOutcome clear_chat_history(framework::CommandContext& context) {
    auto state = context.state<state::AppState>();
    if (!state) return std::unexpected(state.error());
    (*state)->chat_history->set({});
    return Json(nullptr);
}

}  // namespace murmo::session
