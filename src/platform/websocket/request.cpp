/*
 * Splits an absolute URL into the parts a connection needs and builds the Host header back from
 * them. build_request cuts from the left: scheme, then authority up to the first '/', '?' or '#',
 * then path and query. A bad part ends the parse at once through invalid. default_port both fills
 * in an omitted port and tells host_header when to leave the port out, so the two stay in step.
 */
#include "platform/websocket/request.hpp"

#include <arpa/inet.h>

#include <algorithm>
#include <cctype>

namespace murmo::platform::websocket {

namespace {

std::string lower(std::string_view text) {
    std::string out(text);
    // The lambda takes unsigned char because std::tolower is undefined for negative values, which
    // a plain char can hold for bytes of 0x80 or more.
    std::ranges::transform(out, out.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

bool is_scheme(std::string_view scheme) {
    if (scheme.empty() || !std::isalpha(static_cast<unsigned char>(scheme.front()))) return false;
    return std::ranges::all_of(scheme, [](unsigned char c) { return std::isalnum(c) || c == '+' || c == '-' || c == '.'; });
}

std::string default_port(std::string_view scheme) {
    if (scheme == "ws" || scheme == "http") return "80";
    if (scheme == "wss" || scheme == "https") return "443";
    return "";
}

Result<Request> invalid(std::string_view what) { return fail(AppError::http(std::string("URL error: ") + std::string(what))); }

}  // namespace

Result<Request> build_request(std::string_view url) {
    auto colon = url.find("://");
    if (colon == std::string_view::npos) return invalid("relative URL without a base");
    std::string_view scheme = url.substr(0, colon);
    if (!is_scheme(scheme)) return invalid("invalid scheme");
    // Runs over the whole URL before it is split, so no blank or line break can reach the host or
    // the target.
    if (std::ranges::any_of(url, [](unsigned char c) { return c <= 0x20 || c == 0x7F; })) {
        return invalid("URL contains white space or control characters");
    }

    std::string_view rest = url.substr(colon + 3);
    auto authority_end = rest.find_first_of("/?#");
    std::string_view authority = rest.substr(0, authority_end);
    std::string_view tail = authority_end == std::string_view::npos ? std::string_view{} : rest.substr(authority_end);
    if (auto fragment = tail.find('#'); fragment != std::string_view::npos) tail = tail.substr(0, fragment);
    // Drops the user info. This must come before the search for the port, since user info may hold
    // a colon of its own.
    if (auto at = authority.rfind('@'); at != std::string_view::npos) authority = authority.substr(at + 1);

    Request request;
    request.url = std::string(url);
    request.scheme = lower(scheme);
    std::string_view port;
    // An IPv6 literal is full of colons, so its port is looked for only after the closing bracket.
    if (!authority.empty() && authority.front() == '[') {
        auto close = authority.find(']');
        if (close == std::string_view::npos) return invalid("invalid IPv6 address");
        request.host = std::string(authority.substr(1, close - 1));
        std::string_view after = authority.substr(close + 1);
        if (!after.empty()) {
            if (after.front() != ':') return invalid("invalid IPv6 address");
            port = after.substr(1);
        }
        in6_addr address{};
        if (inet_pton(AF_INET6, request.host.c_str(), &address) != 1) return invalid("invalid IPv6 address");
    } else {
        auto port_colon = authority.rfind(':');
        request.host = lower(authority.substr(0, port_colon));
        if (port_colon != std::string_view::npos) port = authority.substr(port_colon + 1);
    }
    if (request.host.empty()) return invalid("empty host");
    if (!port.empty()) {
        // The length test comes first: five digits at most cannot make std::stoul overflow, and
        // the digit test keeps it from throwing. 65535 passes, 65536 does not.
        if (port.size() > 5 || !std::ranges::all_of(port, [](unsigned char c) { return std::isdigit(c); }) ||
            std::stoul(std::string(port)) > 65535) {
            return invalid("invalid port number");
        }
        request.port = std::string(port);
    } else {
        request.port = default_port(request.scheme);
    }
    // The target has to start with '/': an empty tail becomes "/", and "?x=1" becomes "/?x=1".
    request.target = tail.empty() || tail.front() == '?' ? "/" + std::string(tail) : std::string(tail);
    return request;
}

bool is_valid_header_value(std::string_view value) {
    return std::ranges::all_of(value, [](unsigned char c) { return c == '\t' || (c >= 0x20 && c != 0x7F); });
}

bool is_plain_ascii_header_value(std::string_view value) {
    return std::ranges::all_of(value, [](unsigned char c) { return c == '\t' || (c >= 0x20 && c <= 0x7E); });
}

bool is_ip_literal(std::string_view host) {
    std::string text(host);
    in_addr v4{};
    in6_addr v6{};
    return inet_pton(AF_INET, text.c_str(), &v4) == 1 || inet_pton(AF_INET6, text.c_str(), &v6) == 1;
}

std::string host_header(const Request& request) {
    // The host is stored without brackets, so a colon is taken as the mark of IPv6: "::1" on port
    // 8080 gives "[::1]:8080".
    std::string host = request.host.find(':') != std::string::npos ? "[" + request.host + "]" : request.host;
    if (request.port != default_port(request.scheme)) host += ":" + request.port;
    return host;
}

}  // namespace murmo::platform::websocket
