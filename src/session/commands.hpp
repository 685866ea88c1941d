#pragma once
// The session commands of this half: `start_session` and `cancel_session`.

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

// The same cancel for code outside the command (the text injection, once it has pasted).
VoidResult cancel(framework::App& app, std::shared_ptr<state::AppState> state);

}  // namespace murmo::session
