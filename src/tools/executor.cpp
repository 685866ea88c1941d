#include "tools/executor.hpp"

#include <fmt/format.h>

#include <chrono>
#include <future>
#include <stop_token>

#include "base/nul_text.hpp"
#include "framework/json.hpp"
#include "runtime/runtime.hpp"
#include "tools/commands.hpp"

namespace murmo::tools {

namespace {

constexpr std::string_view kAborted = "User aborted";

ToolResult failed(const ToolCall& call, std::string output) { return {call.id, std::move(output), false}; }

}  // namespace

std::vector<ToolResult> ToolExecutor::execute_batch(const std::vector<ToolCall>& calls,
                                                    const ConfirmCallback& confirm) const {
    std::vector<ToolResult> results;
    for (const auto& call : calls) {
        results.push_back(execute_single(call, confirm));
        if (!results.back().success && results.back().output == kAborted) break;
    }
    return results;
}

ToolResult ToolExecutor::execute_single(const ToolCall& call, const ConfirmCallback& confirm) const {
    auto tool = registry_->get(call.function.name);
    if (!tool) return failed(call, fmt::format("Unknown tool: {}", call.function.name));

    auto parsed = framework::parse_bounded_json(call.function.arguments, framework::kMaxJsonTextBytes);
    if (!parsed) return failed(call, fmt::format("Invalid arguments JSON: {}", parsed.error()));
    // The reader takes a raw NUL after the value for the end of the text, so the call would
    // run on its first part while the rest went unseen; no valid JSON text holds one.
    if (auto refused = base::nul_refusal("arguments JSON", call.function.arguments)) {
        return failed(call, std::move(*refused));
    }
    Json arguments = std::move(*parsed);
    if (auto refused = tool->check_arguments(arguments)) return failed(call, std::move(*refused));

    if (tool->permission() == ToolPermission::Dangerous) {
        auto summary = commands::summarize_args(call.function.arguments);
        if (!confirm || !confirm(call.id, call.function.name, summary, arguments)) {
            return failed(call, "User denied execution");
        }
    }

    // The tool runs on the blocking pool while this thread watches for the abort; an abort
    // stops the tool (its child process is killed, its request cancelled) and the result
    // is dropped.
    const auto seen = abort_->generation();
    std::stop_source stop;
    auto outcome = runtime::run_blocking([tool, arguments = std::move(arguments), token = stop.get_token()]() mutable {
        return tool->execute(std::move(arguments), token);
    });
    while (outcome.wait_for(std::chrono::milliseconds(10)) != std::future_status::ready) {
        if (abort_->generation() != seen) {
            stop.request_stop();
            return failed(call, std::string(kAborted));
        }
    }
    try {
        auto result = outcome.get();
        if (result) return {call.id, std::move(*result), true};
        return failed(call, fmt::format("Execution error: {}", result.error()));
    } catch (const std::exception& error) {
        return failed(call, fmt::format("Execution error: {}", error.what()));
    }
}

}  // namespace murmo::tools
