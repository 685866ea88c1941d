/*
 * Keeps the tools under the names they report and hands them out singly for execution or together
 * as definitions for a chat request.
 */
#include "tools/registry.hpp"

#include <fmt/format.h>

#include <cstdio>
#include <cstdlib>

#include "base/logging.hpp"

namespace murmo::tools {

void ToolRegistry::register_tool(std::shared_ptr<Tool> tool) {
    auto name = tool->name();
    // emplace would silently keep the earlier tool, so a duplicate name ends the process instead.
    if (tools_.contains(name)) {
        auto message = fmt::format("duplicate tool registration: {}", name);
        log::error("murmo_lib::tools::registry", "{}", message);
        std::fputs((message + "\n").c_str(), stderr);
        std::abort();
    }
    tools_.emplace(std::move(name), std::move(tool));
}

std::shared_ptr<Tool> ToolRegistry::get(std::string_view name) const {
    auto it = tools_.find(std::string(name));
    // An unknown name gives null, which execute_single reports as "Unknown tool".
    return it == tools_.end() ? nullptr : it->second;
}

std::vector<ToolDefinition> ToolRegistry::definitions() const {
    std::vector<ToolDefinition> out;
    out.reserve(tools_.size());
    for (const auto& [name, tool] : tools_) out.push_back(tool->definition());
    return out;
}

}  // namespace murmo::tools
