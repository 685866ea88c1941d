#pragma once
// The four memory tools the model uses to keep its long-term memory. Every change is on
// disk when the tool answers.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "memory/types.hpp"
#include "runtime/locked.hpp"
#include "tools/types.hpp"

namespace murmo::memory {

using SharedStore = std::shared_ptr<runtime::Locked<MemoryStore>>;

inline constexpr std::size_t kCoreLimit = 20;

// Milliseconds since the Unix epoch (0 before it); replaceable in tests.
using Clock = std::function<std::int64_t()>;
std::int64_t system_now_ms();

// "{prefix}_{ms mod 65536 as 4 hex digits}"; when that id is already taken in the list the
// value steps on by one until it is free, so two entries never share an id.
std::string new_id(std::string_view prefix, std::int64_t now_ms, const std::function<bool(const std::string&)>& taken);

class MemoryTool : public tools::Tool {
public:
    MemoryTool(std::filesystem::path app_data_dir, SharedStore store, Clock clock = system_now_ms)
        : app_data_dir_(std::move(app_data_dir)), store_(std::move(store)), clock_(std::move(clock)) {}
    tools::ToolPermission permission() const override { return tools::ToolPermission::Safe; }

protected:
    std::filesystem::path app_data_dir_;
    SharedStore store_;
    Clock clock_;
};

class MemorySetCoreTool : public MemoryTool {
public:
    using MemoryTool::MemoryTool;
    std::string name() const override { return "memory_set_core"; }
    std::string description() const override;
    Json parameters_schema() const override;
    tools::ToolOutcome execute(Json arguments, std::stop_token stop) const override;
};

class MemorySaveTool : public MemoryTool {
public:
    using MemoryTool::MemoryTool;
    std::string name() const override { return "memory_save"; }
    std::string description() const override;
    Json parameters_schema() const override;
    tools::ToolOutcome execute(Json arguments, std::stop_token stop) const override;
};

class MemoryRecallTool : public MemoryTool {
public:
    using MemoryTool::MemoryTool;
    std::string name() const override { return "memory_recall"; }
    std::string description() const override;
    Json parameters_schema() const override;
    tools::ToolOutcome execute(Json arguments, std::stop_token stop) const override;
};

class MemoryForgetTool : public MemoryTool {
public:
    using MemoryTool::MemoryTool;
    std::string name() const override { return "memory_forget"; }
    std::string description() const override;
    Json parameters_schema() const override;
    tools::ToolOutcome execute(Json arguments, std::stop_token stop) const override;
};

}  // namespace murmo::memory
