/*
 * Gives the model web search and page fetch by sending JSON to the backend and turning the replies
 * into plain text. Both execute methods follow one path: read the arguments, call post, parse the
 * body, format the result. post asks resolve_credentials for the address and token on every call,
 * so a changed sign-in takes effect with the next request. Failures travel back as error texts in
 * std::expected, and nothing is kept between calls but the limits.
 */
#include "tools/builtin/web_search.hpp"

#include <fmt/format.h>

#include <optional>
#include <vector>

#include "config/secure/secure_store.hpp"
#include "framework/command.hpp"
#include "framework/json.hpp"
#include "platform/http/client.hpp"
#include "proxy/endpoints.hpp"

namespace murmo::tools::builtin::web_search {

namespace {

namespace http = platform::http;

// A search hit as the service sends it. Only the address is required; a missing title or content
// is filled in when the text is built.
struct SearchResult {
    std::optional<std::string> title;
    std::string url;
    std::optional<std::string> content;
};

// A fetched page. Its content must be present but may be empty, while the title may be missing.
struct FetchResult {
    std::optional<std::string> title;
    std::string content;
};

// Reads an optional text member: absent or null is none, anything but a string is an error.
std::expected<std::optional<std::string>, std::string> optional_text(const Json& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end() || it->is_null()) return std::nullopt;
    if (!it->is_string()) return std::unexpected(framework::invalid_type_text(*it, "a string"));
    return it->get<std::string>();
}

// Unlike optional_text, a null is an error here: it is not a string, so it gets the wrong-type
// text and not the missing-field one.
std::expected<std::string, std::string> required_text(const Json& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end()) return std::unexpected(fmt::format("missing field `{}`", key));
    if (!it->is_string()) return std::unexpected(framework::invalid_type_text(*it, "a string"));
    return it->get<std::string>();
}

// Both reply parsers start here, so the size bound and the demand for an object at the top hold
// for search and fetch alike.
std::expected<Json, std::string> parse_object(const std::string& body) {
    auto value = framework::parse_bounded_json(body, framework::kMaxJsonTextBytes);
    if (!value) return std::unexpected(value.error());
    if (!value->is_object()) return std::unexpected(framework::invalid_type_text(*value, "a map"));
    return value;
}

// One malformed item fails the whole reply, so the model never gets a list that silently lacks
// entries. An empty array is valid and gives an empty vector.
std::expected<std::vector<SearchResult>, std::string> parse_search(const std::string& body) {
    auto object = parse_object(body);
    if (!object) return std::unexpected(object.error());
    auto results = object->find("results");
    if (results == object->end()) return std::unexpected("missing field `results`");
    if (!results->is_array()) return std::unexpected(framework::invalid_type_text(*results, "a sequence"));
    std::vector<SearchResult> out;
    for (const auto& item : *results) {
        if (!item.is_object()) return std::unexpected(framework::invalid_type_text(item, "a map"));
        SearchResult result;
        auto title = optional_text(item, "title");
        if (!title) return std::unexpected(title.error());
        auto url = required_text(item, "url");
        if (!url) return std::unexpected(url.error());
        auto content = optional_text(item, "content");
        if (!content) return std::unexpected(content.error());
        out.push_back({std::move(*title), std::move(*url), std::move(*content)});
    }
    return out;
}

std::expected<FetchResult, std::string> parse_fetch(const std::string& body) {
    auto object = parse_object(body);
    if (!object) return std::unexpected(object.error());
    auto title = optional_text(*object, "title");
    if (!title) return std::unexpected(title.error());
    auto content = required_text(*object, "content");
    if (!content) return std::unexpected(content.error());
    return FetchResult{std::move(*title), std::move(*content)};
}

// POSTs the JSON body and returns the 2xx body, or the tool's error text.
std::expected<std::string, std::string> post(std::string_view path, const Json& body, std::string_view api_error,
                                             const http::ClientOptions& options, std::stop_token stop) {
    // Resolved before the request is built, so without a sign-in nothing is sent.
    auto credentials = resolve_credentials(path);
    if (!credentials) return std::unexpected(credentials.error());
    http::Request request;
    request.method = "POST";
    request.url = credentials->url;
    request.headers = {{"Authorization", "Bearer " + credentials->token}, {"Content-Type", "application/json"}};
    request.body = body.dump();
    // The head and the body come back with separate outcomes. An HTTP error status can therefore
    // be reported even when its body could not be read.
    auto reply = http::Client(options).send_keeping_head(request, stop);
    if (!reply) return std::unexpected("Request failed: " + reply.error().detail());
    if (!reply->head.is_success()) {
        // The body only explains the status; one that cannot be read explains nothing.
        return std::unexpected(
            fmt::format("{} {}: {}", api_error, reply->head.status_text(), reply->body.value_or(std::string())));
    }
    // The head said success but the body did not arrive whole, so this counts as an unreadable
    // reply and not as a failed request.
    if (!reply->body) return std::unexpected("Failed to parse response: " + reply->body.error().detail());
    return std::move(*reply->body);
}

// Carries over only the limit on silence; the other options keep the client's defaults. A slow
// reply that keeps sending data does not reach this limit.
http::ClientOptions client_options(const WebLimits& limits) {
    http::ClientOptions options;
    options.idle_timeout = limits.silence_limit;
    return options;
}

}  // namespace

std::expected<Credentials, std::string> resolve_credentials(std::string_view path) {
    auto url = proxy::builtin_backend_url() + std::string(path);
    auto token = config::secure::get_api_key(config::secure::OAUTH_ACCESS_TOKEN);
    if (!token) return std::unexpected("get access_token: " + token.error().to_string());
    // Two layers are checked: the error above means the store could not be read, while an absent
    // or empty token means that nobody is signed in.
    if (!*token || (*token)->empty()) return std::unexpected("Not logged in, cannot use web tools");
    return Credentials{std::move(url), std::move(**token)};
}

std::string WebSearch::description() const {
    return "Search the web for external information. Use this when you need up-to-date facts, news, or information "
           "not in your training data. Returns a list of search results with titles, URLs, and content snippets.";
}

Json WebSearch::parameters_schema() const {
    return {{"type", "object"},
            {"properties",
             {{"query", {{"type", "string"}, {"description", "The search query"}}},
              {"max_results",
               {{"type", "integer"},
                {"description", "Maximum number of results (default: 5, max: 10)"},
                {"default", 5}}}}},
            {"required", Json::array({"query"})}};
}

ToolOutcome WebSearch::execute(Json arguments, std::stop_token stop) const {
    auto query = string_arg(arguments, "query");
    if (!query) return std::unexpected("Missing 'query' parameter");
    // The default stands unless the argument is a whole number of zero or more: 7 gives 7, but -3,
    // 7.5 and the string "7" all leave 5.
    std::uint64_t max_results = 5;
    if (arguments.is_object()) {
        auto it = arguments.find("max_results");
        // The JSON library keeps signed and unsigned integers apart. A signed value is checked for
        // being negative before the cast, which would otherwise turn -1 into a huge count.
        if (it != arguments.end() && it->is_number_unsigned()) max_results = it->get<std::uint64_t>();
        else if (it != arguments.end() && it->is_number_integer() && it->get<std::int64_t>() >= 0) {
            max_results = static_cast<std::uint64_t>(it->get<std::int64_t>());
        }
    }
    // Larger requests are lowered without an error, so 25 asks the service for 10.
    max_results = std::min<std::uint64_t>(max_results, 10);

    auto body = post("/v1/search", Json{{"max_results", max_results}, {"query", *query}}, "Search API error",
                     client_options(limits_), stop);
    if (!body) return std::unexpected(body.error());
    auto results = parse_search(*body);
    if (!results) return std::unexpected("Failed to parse response: " + results.error());
    // An empty list is a successful answer with its own sentence, so the model can tell it from a
    // failure.
    if (results->empty()) return "No search results found.";
    std::string out;
    std::size_t index = 1;
    // Entries are numbered from 1 in the service's order, each followed by a blank line. A hit
    // without a title shows as "Untitled".
    for (const auto& result : *results) {
        out += fmt::format("{}. **{}**\n   URL: {}\n   {}\n\n", index++, result.title.value_or("Untitled"), result.url,
                           result.content.value_or(""));
    }
    return out;
}

std::string WebFetch::description() const {
    return "Fetch and read the full text content of a web page by URL. Use this after web_search when you need to "
           "read a specific result in detail.";
}

Json WebFetch::parameters_schema() const {
    return {{"type", "object"},
            {"properties", {{"url", {{"type", "string"}, {"description", "The URL of the web page to fetch"}}}}},
            {"required", Json::array({"url"})}};
}

// A page title becomes a Markdown heading above the content. With a missing or empty title the
// content is returned alone, so no bare "#" appears.
ToolOutcome WebFetch::execute(Json arguments, std::stop_token stop) const {
    auto url = string_arg(arguments, "url");
    if (!url) return std::unexpected("Missing 'url' parameter");
    auto body = post("/v1/fetch", Json{{"url", *url}}, "Fetch API error", client_options(limits_), stop);
    if (!body) return std::unexpected(body.error());
    auto page = parse_fetch(*body);
    if (!page) return std::unexpected("Failed to parse response: " + page.error());
    if (page->title && !page->title->empty()) return fmt::format("# {}\n\n{}", *page->title, page->content);
    return page->content;
}

}  // namespace murmo::tools::builtin::web_search
