#include "tools/types.hpp"

namespace murmo::tools {

nlohmann::ordered_json to_json(const ToolDefinition& definition) {
    nlohmann::ordered_json function;
    function["name"] = definition.function.name;
    function["description"] = definition.function.description;
    function["parameters"] = nlohmann::ordered_json::parse(definition.function.parameters.dump());
    nlohmann::ordered_json out;
    out["type"] = definition.type;
    out["function"] = std::move(function);
    return out;
}

std::optional<std::string> string_arg(const Json& arguments, const char* key) {
    if (!arguments.is_object()) return std::nullopt;
    auto it = arguments.find(key);
    if (it == arguments.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

}  // namespace murmo::tools
