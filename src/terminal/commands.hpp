#pragma once
// The terminal commands. Each takes the slot of the application state explicitly; all four
// are asynchronous commands and never run on the main thread.

#include <filesystem>
#include <optional>

#include "framework/command_context.hpp"
#include "terminal/session.hpp"

namespace murmo::terminal {

// Ends the current session, if any, and starts a new shell. `managed_bin_dir` is the
// folder of the program-managed command-line tools (the application data folder's "bin"),
// when that folder is known; it goes first on the shell's PATH.
framework::CommandOutcome terminal_spawn(framework::CommandContext& context, const TermHandle& slot,
                                         const std::optional<std::filesystem::path>& managed_bin_dir);
// Argument `data`: the bytes to write to the shell.
framework::CommandOutcome terminal_write(framework::CommandContext& context, const TermHandle& slot);
// Arguments `cols` and `rows`.
framework::CommandOutcome terminal_resize(framework::CommandContext& context, const TermHandle& slot);
framework::CommandOutcome terminal_kill(framework::CommandContext& context, const TermHandle& slot);

}  // namespace murmo::terminal
