#pragma once
// The session commands: start, stop and cancel of a recording, and the three chat commands.

#include <functional>

#include "framework/command_context.hpp"
#include "permissions/permission_gate.hpp"
#include "state/app_state.hpp"

namespace murmo::session {

// Argument `config` (a SessionConfig). Notes the frontmost application and its window
// context, passes the permission gate, moves idle to recording and starts building the
// pipeline in the background; answers null once the session is recording.
framework::CommandOutcome start_session(framework::CommandContext& context, permissions::PermissionGate& gate,
                                        const std::function<Json()>& collect_status);

// No argument: abandons whatever session exists; answers null.
framework::CommandOutcome cancel_session(framework::CommandContext& context);

// No argument: ends the recording and answers the finished text (or the chat reply) as a
// JSON string.
framework::CommandOutcome stop_session(framework::CommandContext& context);

// No argument: opens an empty conversation in the chat window (a ready chat with no
// history, then idle) without touching the session state; answers null.
framework::CommandOutcome trigger_chat_mode(framework::CommandContext& context);
// Argument `text`: one typed question, answered while the session shows processing; null.
framework::CommandOutcome send_chat_message(framework::CommandContext& context);
// No argument: forgets the conversation; null.
framework::CommandOutcome clear_chat_history(framework::CommandContext& context);

// The same cancel for code outside the command (the text injection, once it has pasted).
VoidResult cancel(framework::App& app, std::shared_ptr<state::AppState> state);

}  // namespace murmo::session
