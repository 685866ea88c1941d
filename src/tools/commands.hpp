#pragma once
// The user's side of dangerous tools: the one-line summary shown for approval, the answer
// command and the abort command.

#include <cstddef>
#include <string>
#include <string_view>

#include "framework/command_context.hpp"

namespace murmo::tools::commands {

// The first n characters of the text, no mark added.
std::string truncate(std::string_view text, std::size_t n);

// One line describing a tool call's raw argument text for the confirmation prompt.
std::string summarize_args(std::string_view raw_arguments);

// The one window that shows confirmation prompts and may answer them.
inline constexpr std::string_view kConfirmWindow = "chat";

// {callId, approved} → null. Hands the answer to the waiting confirmation, if any. Refused
// from any window but the chat window.
framework::CommandOutcome tool_confirm_response(framework::CommandContext& context);
// → null. Stops the running tool and makes the streamed reply end at its next chunk.
framework::CommandOutcome abort_tool_execution(framework::CommandContext& context);

}  // namespace murmo::tools::commands
