#pragma once
// One chat turn with the assistant's tools: the model's reply is streamed (chat:delta), the
// tool calls it asks for are run one after another (dangerous ones only after the user's
// consent), their results go back to the model, and so on for at most ten rounds, until
// the model answers without calling a tool.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "error/app_error.hpp"
#include "polish/client.hpp"
#include "runtime/watch.hpp"
#include "session/types.hpp"
#include "tools/confirm.hpp"
#include "tools/registry.hpp"
#include "tools/types.hpp"

namespace murmo::framework {
class App;
}

namespace murmo::tools {

inline constexpr int kMaxToolRounds = 10;
// Fragments naming a higher call index are ignored: a service that sends a huge index
// must not make the assembly list allocate that many entries.
inline constexpr std::uint32_t kMaxToolCallIndex = 128;
// The arguments of one call may not grow beyond this.
inline constexpr std::size_t kMaxToolArgumentsBytes = 1u << 20;

// Returns the final reply text (empty when the last round still called tools), or
// AppError::Polish: the client's service errors, "interrupted" once the abort flag is set.
Result<std::string> chat_stream_with_tools(const polish::PolishClient& client, framework::App& app,
                                           const std::optional<std::string>& context_hint,
                                           const std::optional<std::string>& memory_hint,
                                           const std::vector<session::ChatTurn>& history,
                                           const std::vector<ToolDefinition>& tool_definitions,
                                           std::shared_ptr<ToolRegistry> registry,
                                           std::shared_ptr<runtime::Notify> tool_abort, const ConfirmCallback& confirm,
                                           const polish::AbortFlag& abort_flag);

}  // namespace murmo::tools
