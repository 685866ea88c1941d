#pragma once
// Web search and page fetch through the maker's service, with the user's sign-in token,
// whatever language-model service the settings name.

#include <chrono>
#include <string>
#include <string_view>

#include "tools/types.hpp"

namespace murmo::tools::builtin::web_search {

// The service may take its time to search or fetch, but a request that receives nothing
// at all for this long (no head, or a body that stopped) ends as a failed request or an
// unreadable reply instead of holding the chat turn until the user aborts it.
struct WebLimits {
    std::chrono::milliseconds silence_limit{120'000};
};

class WebSearch : public Tool {
public:
    explicit WebSearch(WebLimits limits = {}) : limits_(limits) {}
    std::string name() const override { return "web_search"; }
    std::string description() const override;
    Json parameters_schema() const override;
    ToolPermission permission() const override { return ToolPermission::Safe; }
    ToolOutcome execute(Json arguments, std::stop_token stop) const override;

private:
    WebLimits limits_;
};

class WebFetch : public Tool {
public:
    explicit WebFetch(WebLimits limits = {}) : limits_(limits) {}
    std::string name() const override { return "web_fetch"; }
    std::string description() const override;
    Json parameters_schema() const override;
    ToolPermission permission() const override { return ToolPermission::Safe; }
    ToolOutcome execute(Json arguments, std::stop_token stop) const override;

private:
    WebLimits limits_;
};

struct Credentials {
    std::string url;
    std::string token;
};

// The request address for the service path and the sign-in token, or the error text.
std::expected<Credentials, std::string> resolve_credentials(std::string_view path);

}  // namespace murmo::tools::builtin::web_search
