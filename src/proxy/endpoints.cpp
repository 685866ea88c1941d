/*
 * Cuts URLs into authority and host by plain string search and picks the backend address in force.
 * The override variable is read again on each call, so a change in the environment shows in the
 * next result; the host and the WebSocket scheme both come from that same lookup. An override
 * counts only when it passes the loopback check, otherwise the built-in address is used.
 */
#include "proxy/endpoints.hpp"

#include <cstdlib>

#include "base/logging.hpp"

namespace murmo::proxy {

namespace {

constexpr const char* kTarget = "murmo_lib::proxy";

std::string_view strip_scheme(std::string_view url) {
    auto separator = url.find("://");
    return separator == std::string_view::npos ? url : url.substr(separator + 3);
}

std::string_view authority_of(std::string_view url) {
    auto rest = strip_scheme(url);
    // A port stays in the result; only path, query and fragment are cut off.
    auto end = rest.find_first_of("/?#");
    return end == std::string_view::npos ? rest : rest.substr(0, end);
}

std::string_view host_of_authority(std::string_view authority) {
    if (auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
    if (authority.starts_with('[')) {
        auto close = authority.find(']');
        // The brackets stay on, so the colons inside are not taken for a port: [::1]:8080 gives
        // [::1].
        return close == std::string_view::npos ? authority : authority.substr(0, close + 1);
    }
    auto colon = authority.find(':');
    return colon == std::string_view::npos ? authority : authority.substr(0, colon);
}

std::string trim_trailing_slashes(std::string url) {
    while (!url.empty() && url.back() == '/') url.pop_back();
    return url;
}

}  // namespace

bool is_loopback_url(std::string_view url) {
    if (!url.starts_with("http://") && !url.starts_with("https://")) return false;
    auto authority = authority_of(url);
    // Userinfo is refused even in front of a loopback host: me@localhost gives false.
    if (authority.find('@') != std::string_view::npos) return false;
    auto host = host_of_authority(authority);
    if (host == "localhost" || host == "[::1]") return true;
    // 127.0.0.0/8 written as a dotted address, nothing else after it.
    int dots = 0;
    for (char c : host) {
        if (c == '.') {
            ++dots;
        } else if (c < '0' || c > '9') {
            return false;
        }
    }
    return dots == 3 && host.starts_with("127.");
}

std::string builtin_backend_url() {
    if (const char* override_url = std::getenv(kBackendOverrideVariable); override_url != nullptr && *override_url) {
        if (is_loopback_url(override_url)) return trim_trailing_slashes(override_url);
        log::warn(kTarget, "Ignoring {}: only loopback addresses are accepted", kBackendOverrideVariable);
    }
    return std::string(BUILTIN_BACKEND_URL);
}

std::string builtin_backend_host() { return std::string(authority_of(builtin_backend_url())); }

std::string builtin_websocket_scheme() { return builtin_backend_url().starts_with("http://") ? "ws" : "wss"; }

}  // namespace murmo::proxy
