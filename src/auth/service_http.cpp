/*
 * Carries requests to the sign-in services and sorts what comes back. `send` passes a transport
 * error on unchanged, turns a non-2xx status into an auth error that quotes the body, and
 * otherwise returns the response for the caller to decode.
 */
#include "auth/service_http.hpp"

#include <fmt/format.h>

#include "base/text.hpp"

namespace murmo::auth::service_http {

platform::http::Client client() {
    platform::http::ClientOptions options;
    options.idle_timeout = kIdleLimit;
    options.max_buffered_body = kMaxReplyBytes;
    return platform::http::Client(options);
}

std::string trim_trailing_slashes(std::string_view url) {
    while (!url.empty() && url.back() == '/') url.remove_suffix(1);
    return std::string(url);
}

// Both names and values are encoded, so a separator inside a value cannot split it: "a b&c"
// becomes "a+b%26c". Encoding works on bytes, which makes "é" in UTF-8 "%C3%A9".
std::string form_body(std::initializer_list<std::pair<std::string_view, std::string_view>> fields) {
    auto encode = [](std::string& out, std::string_view text) {
        for (unsigned char byte : text) {
            const bool kept = (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') ||
                              (byte >= '0' && byte <= '9') || byte == '*' || byte == '-' || byte == '.' || byte == '_';
            if (kept) {
                out += static_cast<char>(byte);
            } else if (byte == ' ') {
                out += '+';
            } else {
                out += fmt::format("%{:02X}", byte);
            }
        }
    };
    std::string body;
    for (const auto& [name, value] : fields) {
        // An empty body marks the first field reliably, since even a field with empty name and
        // value leaves "=" behind.
        if (!body.empty()) body += '&';
        encode(body, name);
        body += '=';
        encode(body, value);
    }
    return body;
}

Result<platform::http::Response> send(const platform::http::Request& request, std::string_view operation) {
    auto response = client().send(request);
    if (!response) return fail(response.error());
    if (!response->head.is_success()) {
        // `is_fatal_refresh_failure` searches error texts for "(400", "(401" and "(403", so keep
        // the parenthesis directly before the status.
        return fail(AppError::auth(fmt::format("{} ({}): {}", operation, response->head.status_text(), body_text(*response))));
    }
    return response;
}

std::string body_text(const platform::http::Response& response) { return base::to_valid_utf8(response.body); }

AppError decoding_error(const std::string& reader_message) {
    return AppError::http(fmt::format("error decoding response body: {}", reader_message));
}

}  // namespace murmo::auth::service_http
