#pragma once
// The account service's OAuth endpoints under `auth.serverUrl`: the authorization page's
// address, the code and refresh-token grants, the profile and the revoke. A status outside
// 200–299 is AppError::Auth naming the operation, the status and the reply body; a request
// that cannot be sent, or a reply that is not the expected record, is AppError::Http.

#include <string>
#include <string_view>

#include "auth/types.hpp"
#include "error/app_error.hpp"

namespace murmo::auth::client {

// Percent-encoding that keeps only ASCII letters, digits and "-._~".
std::string urlencoding(std::string_view text);

std::string build_authorize_url(std::string_view server_url, std::string_view client_id,
                                std::string_view redirect_uri, std::string_view scope, std::string_view state,
                                std::string_view code_challenge, std::string_view code_challenge_method);

Result<types::TokenResponse> exchange_code_for_token(std::string_view server_url, std::string_view client_id,
                                                     std::string_view code, std::string_view redirect_uri,
                                                     std::string_view code_verifier);

Result<types::UserInfoResponse> fetch_userinfo(std::string_view server_url, std::string_view access_token);

// The token travels in the query: that is the service's contract. No log line or error
// text carries the address with its query.
VoidResult revoke_token(std::string_view server_url, std::string_view access_token, std::string_view client_id);

Result<types::TokenResponse> refresh_token(std::string_view server_url, std::string_view client_id,
                                           std::string_view refresh_token);

}  // namespace murmo::auth::client
