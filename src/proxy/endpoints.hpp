#pragma once
// Where the maker's service lives. The built-in address can be pointed at a test server
// through MURMO_BACKEND_URL, accepted only for loopback addresses so that no environment
// variable can send the user's sign-in token to another host.

#include <string>
#include <string_view>

namespace murmo::proxy {

inline constexpr std::string_view BUILTIN_BACKEND_URL = "https://api.orlenta.com";
// The account site named in the sign-in requests.
inline constexpr std::string_view ACCOUNT_SITE_DOMAIN = "orlenta.com";
inline constexpr std::string_view VOLC_DIRECT_ENDPOINT = "wss://openspeech.bytedance.com/api/v3/sauc/bigmodel_nostream";
inline constexpr std::string_view DEFAULT_RESOURCE_ID = "volc.seedasr.sauc.duration";
inline constexpr const char* kBackendOverrideVariable = "MURMO_BACKEND_URL";

// The backend base URL in force (no trailing slash).
std::string builtin_backend_url();
// Its host (with port when one is given), for the WebSocket address.
std::string builtin_backend_host();
// "wss" for the real service, "ws" for a plain-http loopback test server.
std::string builtin_websocket_scheme();

// True for http(s)://127.x.x.x, [::1] and localhost addresses.
bool is_loopback_url(std::string_view url);

}  // namespace murmo::proxy
