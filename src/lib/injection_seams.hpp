#pragma once
// How an insertion reaches the modules around it: the dictation session's cancel, which
// returns the session to idle, and the correction monitor, which watches the user's edits.

#include "framework/router.hpp"
#include "injection/commands.hpp"

namespace murmo::lib {

// The session's cancel.
injection::commands::SessionCancel session_cancel_hook();
// Starts the correction monitor on the inserted text.
injection::commands::MonitorSpawn monitor_spawn_hook();

// The inject_text command on the desktop's layers with the two hooks above.
framework::CommandHandler inject_text_command();

}  // namespace murmo::lib
