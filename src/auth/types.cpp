/*
 * Turns the reply bodies of the sign-in services into records, and turns records back into the
 * JSON text that the front end reads. Each RecordSpec ties JSON keys to members and says which may
 * be absent; the decoders choose a table by naming its record type. The way out uses no table of
 * this kind: the status object is put together by hand around the user's own JSON text.
 */
#include "auth/types.hpp"

#include "auth/reply_reader.hpp"
#include "config/types/document_io.hpp"

// Key tables of the replies, read by the settings reader's strict record machinery.
namespace murmo::config::detail {

template <>
struct RecordSpec<auth::types::TokenResponse> {
    using R = auth::types::TokenResponse;
    static constexpr std::string_view name = "struct TokenResponse";
    static constexpr std::string_view array_text = "struct TokenResponse with 5 elements";
    // The wrapper decides what an absent key means: required fails the read, optional leaves the
    // member without a value, and defaulted calls the given function for one. The count in
    // array_text has to follow the number of entries here.
    static constexpr auto fields = std::make_tuple(
        required("access_token", &R::access_token),
        optional("refresh_token", &R::refresh_token),
        required("expires_in", &R::expires_in),
        defaulted("token_type", &R::token_type, &auth::types::default_token_type),
        defaulted("scope", &R::scope, &value_initialised<std::string>));
};

template <>
struct RecordSpec<auth::types::UserInfoResponse> {
    using R = auth::types::UserInfoResponse;
    static constexpr std::string_view name = "struct UserInfoResponse";
    static constexpr std::string_view array_text = "struct UserInfoResponse with 5 elements";
    static constexpr auto fields = std::make_tuple(
        required("sub", &R::sub),
        required("username", &R::username),
        required("email", &R::email),
        optional("nickname", &R::nickname),
        optional("avatar_url", &R::avatar_url));
};

template <>
struct RecordSpec<auth::types::FeishuTokenAndUser> {
    using R = auth::types::FeishuTokenAndUser;
    static constexpr std::string_view name = "struct FeishuTokenAndUser";
    static constexpr std::string_view array_text = "struct FeishuTokenAndUser with 10 elements";
    // Token and profile keys arrive in one flat object, so this table joins the two above. Unlike
    // in TokenResponse, refresh_token is required here: a reply without it is refused.
    static constexpr auto fields = std::make_tuple(
        required("access_token", &R::access_token),
        required("refresh_token", &R::refresh_token),
        defaulted("token_type", &R::token_type, &auth::types::default_token_type),
        required("expires_in", &R::expires_in),
        defaulted("scope", &R::scope, &value_initialised<std::string>),
        required("sub", &R::sub),
        required("username", &R::username),
        required("email", &R::email),
        optional("nickname", &R::nickname),
        optional("avatar_url", &R::avatar_url));
};

}  // namespace murmo::config::detail

namespace murmo::auth::types {

std::string default_token_type() { return "Bearer"; }

std::expected<TokenResponse, std::string> decode_token_response(std::string_view body) {
    return detail::decode_text<TokenResponse>(body);
}

std::expected<UserInfoResponse, std::string> decode_user_info(std::string_view body) {
    return detail::decode_text<UserInfoResponse>(body);
}

std::expected<FeishuTokenAndUser, std::string> decode_feishu_token_and_user(std::string_view body) {
    return detail::decode_text<FeishuTokenAndUser>(body);
}

std::string user_summary_text(const UserSummary& user) { return config::to_compact_text(user); }

// Writes the keys in a fixed order without spaces. A signed-out status with no user and no expiry
// gives "user":null and "expiresAt":null, so both keys are present in either case.
std::string auth_status_text(const AuthStatus& status) {
    std::string out = "{\"isRegistered\":";
    out += status.is_registered ? "true" : "false";
    out += ",\"isLoggedIn\":";
    out += status.is_logged_in ? "true" : "false";
    out += ",\"user\":";
    // The summary is already JSON text, so it goes in without quotes or escaping.
    out += status.user ? user_summary_text(*status.user) : "null";
    out += ",\"expiresAt\":";
    out += status.expires_at ? std::to_string(*status.expires_at) : "null";
    out += ",\"serverUrl\":";
    // Going through Json quotes and escapes the address. The replace handler puts U+FFFD in place
    // of invalid UTF-8, where the default handler would throw.
    out += Json(status.server_url).dump(-1, ' ', false, Json::error_handler_t::replace);
    out += '}';
    return out;
}

}  // namespace murmo::auth::types
