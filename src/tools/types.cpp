/*
 * Converts tool definitions to request JSON and reads string members out of call arguments, which
 * the NUL check builds on.
 */
#include "tools/types.hpp"

#include "base/nul_text.hpp"

namespace murmo::tools {

nlohmann::ordered_json to_json(const ToolDefinition& definition) {
    nlohmann::ordered_json function;
    function["name"] = definition.function.name;
    function["description"] = definition.function.description;
    // The round trip through text rebuilds the schema as ordered_json, keeping the member order
    // that dump writes.
    function["parameters"] = nlohmann::ordered_json::parse(definition.function.parameters.dump());
    nlohmann::ordered_json out;
    out["type"] = definition.type;
    out["function"] = std::move(function);
    return out;
}

std::optional<std::string> string_arg(const Json& arguments, const char* key) {
    if (!arguments.is_object()) return std::nullopt;
    auto it = arguments.find(key);
    // An empty string still counts as present; only a missing or non-string member gives none.
    if (it == arguments.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

std::optional<std::string> refuse_nul_args(const Json& arguments, std::initializer_list<SystemTextArg> members) {
    for (const auto& member : members) {
        auto value = string_arg(arguments, member.key);
        if (!value) return std::nullopt;
        // The first refusal wins, so the order of members picks which error is reported.
        if (auto refused = base::nul_refusal(member.what, *value)) return refused;
    }
    return std::nullopt;
}

}  // namespace murmo::tools
