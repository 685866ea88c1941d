#pragma once
// The assistant's tools by name. Filled once while the application state is built and
// read-only afterwards, so every chat turn reads it without a lock.

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "tools/types.hpp"

namespace murmo::tools {

class ToolRegistry {
public:
    // Stops the program with "duplicate tool registration: {name}" when the name is taken:
    // a programming error, never reachable with the built-in set.
    void register_tool(std::shared_ptr<Tool> tool);

    // The tool registered under exactly this name (byte for byte), or none.
    std::shared_ptr<Tool> get(std::string_view name) const;

    // One definition per tool, in the map's own order.
    std::vector<ToolDefinition> definitions() const;

    std::size_t size() const { return tools_.size(); }

private:
    std::unordered_map<std::string, std::shared_ptr<Tool>> tools_;
};

}  // namespace murmo::tools
