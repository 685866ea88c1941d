#pragma once
// Web search and page fetch through the maker's service, with the user's sign-in token,
// whatever language-model service the settings name.

#include <string>
#include <string_view>

#include "tools/types.hpp"

namespace murmo::tools::builtin::web_search {

class WebSearch : public Tool {
public:
    std::string name() const override { return "web_search"; }
    std::string description() const override;
    Json parameters_schema() const override;
    ToolPermission permission() const override { return ToolPermission::Safe; }
    ToolOutcome execute(Json arguments, std::stop_token stop) const override;
};

class WebFetch : public Tool {
public:
    std::string name() const override { return "web_fetch"; }
    std::string description() const override;
    Json parameters_schema() const override;
    ToolPermission permission() const override { return ToolPermission::Safe; }
    ToolOutcome execute(Json arguments, std::stop_token stop) const override;
};

struct Credentials {
    std::string url;
    std::string token;
};

// The request address for the service path and the sign-in token, or the error text.
std::expected<Credentials, std::string> resolve_credentials(std::string_view path);

}  // namespace murmo::tools::builtin::web_search
