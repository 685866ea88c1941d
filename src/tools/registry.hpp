#pragma once

#include <string>
#include <vector>

namespace murmo::tools {

// The assistant's tools by name; never changed after start-up. Filled by the tools module.
class ToolRegistry {
public:
    std::vector<std::string> names() const { return {}; }
};

}  // namespace murmo::tools
