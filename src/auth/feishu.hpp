#pragma once
// The maker's backend's side of the Feishu sign-in: its Feishu settings, the code
// exchange and the Feishu token refresh, plus the address of Feishu's authorize page.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "auth/types.hpp"
#include "error/app_error.hpp"

namespace murmo::auth::feishu {

// The backend's Feishu application ("struct FeishuLoginConfig").
struct FeishuLoginConfig {
    std::string client_id;
    std::string accounts_base_url;
};

// The backend's reply to a Feishu refresh ("struct FeishuRefreshResponse").
struct FeishuRefreshResponse {
    std::string access_token;
    std::string token_type;
    std::int64_t expires_in = 0;
    std::string scope;
};

// The ports registered with Feishu for the redirect, in the order they are tried.
inline constexpr std::uint16_t kCallbackPorts[] = {37841, 42863, 46897};

// The Feishu accounts site, when the backend names none.
std::string default_accounts_base_url();
// "Bearer".
std::string default_token_type();
// The same percent-encoding as the account service's.
std::string urlencoding(std::string_view text);

// None when the backend does not offer Feishu sign-in (a reply outside 2xx, or an empty
// client id).
Result<std::optional<FeishuLoginConfig>> fetch_feishu_config(std::string_view base);

Result<types::FeishuTokenAndUser> exchange_code_for_murmo_token(std::string_view base, std::string_view code,
                                                                std::string_view redirect_uri);

Result<FeishuRefreshResponse> refresh_murmo_token(std::string_view base, std::string_view refresh_token);

std::string build_feishu_authorize_url(std::string_view accounts_base, std::string_view client_id,
                                       std::string_view redirect_uri, std::string_view state);

// {"code":…,"redirect_uri":…}
std::string build_exchange_body(std::string_view code, std::string_view redirect_uri);

std::expected<FeishuLoginConfig, std::string> decode_login_config(std::string_view body);
std::expected<FeishuRefreshResponse, std::string> decode_refresh_response(std::string_view body);

}  // namespace murmo::auth::feishu
