#pragma once
// Runs the tool calls of one chat round, one after another, each racing the user's abort.

#include <memory>
#include <vector>

#include "runtime/watch.hpp"
#include "tools/confirm.hpp"
#include "tools/registry.hpp"
#include "tools/types.hpp"

namespace murmo::tools {

class ToolExecutor {
public:
    ToolExecutor(std::shared_ptr<ToolRegistry> registry, std::shared_ptr<runtime::Notify> abort)
        : registry_(std::move(registry)), abort_(std::move(abort)) {}

    // One result per executed call; a call that was aborted ("User aborted") ends the batch.
    std::vector<ToolResult> execute_batch(const std::vector<ToolCall>& calls, const ConfirmCallback& confirm) const;
    ToolResult execute_single(const ToolCall& call, const ConfirmCallback& confirm) const;

private:
    std::shared_ptr<ToolRegistry> registry_;
    std::shared_ptr<runtime::Notify> abort_;
};

}  // namespace murmo::tools
