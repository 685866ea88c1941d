#pragma once
// Asking the user before a dangerous tool runs. The chat turn's callback parks a one-shot
// answer under the call id, announces the request to the windows and waits a bounded time;
// the chat window answers with tool_confirm_response.

#include <chrono>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <string>

#include "framework/app.hpp"
#include "framework/json.hpp"
#include "runtime/locked.hpp"

namespace murmo::tools {

// Called with the call id, the tool name, the one-line summary and the full parsed
// arguments; blocks until the user decides (true = run the tool).
using ConfirmCallback = std::function<bool(const std::string& call_id, const std::string& tool_name,
                                           const std::string& summary, const Json& arguments)>;

using PendingConfirmations = std::shared_ptr<runtime::Locked<std::map<std::string, std::shared_ptr<std::promise<bool>>>>>;

inline constexpr std::chrono::milliseconds kConfirmWait{30'000};

// The front-end protocol: insert the answer channel (replacing an earlier one with the
// same id), emit tool:confirm_request {arguments, arguments_summary, call_id, tool_name},
// wait; no answer in time, or a dropped channel, emits tool:confirm_timeout {call_id} and
// counts as refused. A request that ends unanswered takes its entry with it (an entry a
// newer request put under the same id stays). "arguments" lets the window show the whole call, not only the
// summary.
bool confirm_with_user(framework::App& app, const PendingConfirmations& pending, const std::string& call_id,
                       const std::string& tool_name, const std::string& summary, const Json& arguments,
                       std::chrono::milliseconds wait = kConfirmWait);

ConfirmCallback front_end_confirm(framework::App& app, PendingConfirmations pending,
                                  std::chrono::milliseconds wait = kConfirmWait);

}  // namespace murmo::tools
