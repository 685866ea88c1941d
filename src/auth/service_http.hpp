#pragma once
// What the requests to the account service and the maker's backend share: a fresh client
// per request, bounded while connecting and while the reply stalls (never in total), the
// base URL without its trailing slashes, and the reply body as text for error messages.

#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>

#include "error/app_error.hpp"
#include "platform/http/client.hpp"

namespace murmo::auth::service_http {

// A reply that sends nothing for this long ends the request, so a stalled service holds
// neither a sign-in nor the refresh.
inline constexpr std::chrono::seconds kIdleLimit{60};
// Replies are small records; anything larger is not one of them.
inline constexpr std::uint64_t kMaxReplyBytes = 1 << 20;

platform::http::Client client();

std::string trim_trailing_slashes(std::string_view url);

// application/x-www-form-urlencoded: letters, digits and "*-._" kept, space as "+", every
// other byte as "%XX".
std::string form_body(std::initializer_list<std::pair<std::string_view, std::string_view>> fields);

// Sends the request with a fresh client. A 2xx reply comes back as it is; any other status
// is AppError::Auth "{operation} ({status}): {body}".
Result<platform::http::Response> send(const platform::http::Request& request, std::string_view operation);

// The body as text (invalid bytes replaced), as error messages carry it.
std::string body_text(const platform::http::Response& response);

// "error decoding response body: {}" for a 2xx reply that is not the expected record.
AppError decoding_error(const std::string& reader_message);

}  // namespace murmo::auth::service_http
