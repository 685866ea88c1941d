#pragma once
// A WebSocket handshake request: where to connect and which extra headers to send. The
// client adds the standard handshake headers itself.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "error/app_error.hpp"

namespace murmo::platform::websocket {

struct Header {
    std::string name;
    std::string value;
};

struct Request {
    std::string url;     // as given
    std::string scheme;  // lower case; only "ws" and "wss" can be connected
    std::string host;    // without brackets for IPv6 literals
    std::string port;    // explicit, or the scheme's default
    std::string target;  // path and query, "/" at least
    std::vector<Header> headers;
};

// Parses an absolute URL into a request. Fails (AppError::Http carrying the description)
// when the text is not an absolute URL with a host.
Result<Request> build_request(std::string_view url);

// A header value may hold tabs, visible ASCII, blanks and bytes of 0x80 or more; line feeds
// and other control bytes would let a value forge further headers.
bool is_valid_header_value(std::string_view value);

// True when every byte is a tab or visible ASCII or a blank (no bytes of 0x80 or more).
bool is_plain_ascii_header_value(std::string_view value);

// The Host header: host, bracketed when IPv6, with the port unless it is the default one.
std::string host_header(const Request& request);

bool is_ip_literal(std::string_view host);

}  // namespace murmo::platform::websocket
