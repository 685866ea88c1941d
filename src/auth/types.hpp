#pragma once
// The records of the sign-ins: what the loopback redirect hands back, the account service's
// and the backend's replies, and the sign-in status the front end reads.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "config/types/service_sections.hpp"
#include "error/app_error.hpp"
#include "framework/json.hpp"

namespace murmo::auth::types {

using config::UserSummary;

// A good redirect: the `code` and `state` query values, percent-decoded.
struct CallbackResult {
    std::string code;
    std::string state;
    bool operator==(const CallbackResult&) const = default;
};

// "Bearer": what an absent `token_type` reads as.
std::string default_token_type();

// The token endpoint's reply ("struct TokenResponse").
struct TokenResponse {
    std::string access_token;
    std::optional<std::string> refresh_token;
    std::int64_t expires_in = 0;
    std::string token_type;
    std::string scope;
};

// The profile endpoint's reply ("struct UserInfoResponse").
struct UserInfoResponse {
    std::string sub;
    std::string username;
    std::string email;
    std::optional<std::string> nickname;
    std::optional<std::string> avatar_url;

    UserSummary to_summary() const { return {sub, username, email, nickname, avatar_url}; }
};

// The backend's reply to the Feishu code exchange ("struct FeishuTokenAndUser").
struct FeishuTokenAndUser {
    std::string access_token;
    std::string refresh_token;
    std::string token_type;
    std::int64_t expires_in = 0;
    std::string scope;
    std::string sub;
    std::string username;
    std::string email;
    std::optional<std::string> nickname;
    std::optional<std::string> avatar_url;

    UserSummary to_summary() const { return {sub, username, email, nickname, avatar_url}; }
};

// The answer of auth_get_status.
struct AuthStatus {
    bool is_registered = false;
    bool is_logged_in = false;
    std::optional<UserSummary> user;
    std::optional<std::int64_t> expires_at;
    std::string server_url;
};

// Strict readers of a reply body: unknown keys are skipped; a missing required key, a
// repeated key or a wrong type fails with the reader's message and its position.
std::expected<TokenResponse, std::string> decode_token_response(std::string_view body);
std::expected<UserInfoResponse, std::string> decode_user_info(std::string_view body);
std::expected<FeishuTokenAndUser, std::string> decode_feishu_token_and_user(std::string_view body);

// {"sub":…,"username":…,"email":…,"nickname":…,"avatarUrl":…}, absent values as null.
std::string user_summary_text(const UserSummary& user);
// {"isRegistered":…,"isLoggedIn":…,"user":…,"expiresAt":…,"serverUrl":…}.
std::string auth_status_text(const AuthStatus& status);

}  // namespace murmo::auth::types
