/*
 * Talks to the backend about Feishu sign-in and builds the address of Feishu's authorize page. A
 * sign-in first fetches the configuration, whose client id and accounts site go into that address,
 * then posts the returned code to get tokens and user; a later refresh is a separate post. Replies
 * pass through typed decoders, two of them driven by the field tables at the top, and a decoder's
 * error text becomes a decoding error. No state is held between calls.
 */
#include "auth/feishu.hpp"

#include <fmt/format.h>

#include "auth/reply_reader.hpp"
#include "auth/service_http.hpp"
#include "framework/json.hpp"
#include "proxy/resolve.hpp"

namespace murmo::config::detail {

// Field table for reading the configuration reply. The specialization has to stand before the
// first code that would instantiate RecordSpec for this type, hence its place above the functions.
// The count in array_text matches the entries in fields, so the two change together.
template <>
struct RecordSpec<auth::feishu::FeishuLoginConfig> {
    using R = auth::feishu::FeishuLoginConfig;
    static constexpr std::string_view name = "struct FeishuLoginConfig";
    static constexpr std::string_view array_text = "struct FeishuLoginConfig with 2 elements";
    // A defaulted field names a function that supplies its value, so a reply with only a client id
    // still yields a usable accounts site.
    static constexpr auto fields = std::make_tuple(
        required("client_id", &R::client_id),
        defaulted("accounts_base_url", &R::accounts_base_url, &auth::feishu::default_accounts_base_url));
};

template <>
struct RecordSpec<auth::feishu::FeishuRefreshResponse> {
    using R = auth::feishu::FeishuRefreshResponse;
    static constexpr std::string_view name = "struct FeishuRefreshResponse";
    static constexpr std::string_view array_text = "struct FeishuRefreshResponse with 4 elements";
    // Token and lifetime are required, as nothing sensible could stand in for them; the type falls
    // back to default_token_type and the scope to an empty string.
    static constexpr auto fields = std::make_tuple(
        required("access_token", &R::access_token),
        defaulted("token_type", &R::token_type, &auth::feishu::default_token_type),
        required("expires_in", &R::expires_in),
        defaulted("scope", &R::scope, &value_initialised<std::string>));
};

}  // namespace murmo::config::detail

namespace murmo::auth::feishu {

namespace {

namespace http = platform::http;
using service_http::trim_trailing_slashes;

http::Request json_post(std::string url, std::string body) {
    http::Request request;
    request.method = "POST";
    request.url = std::move(url);
    request.headers.emplace_back("Content-Type", "application/json");
    request.body = std::move(body);
    return request;
}

// Returns the text as a JSON literal with its quotes, so callers join it in without adding any:
// a"b becomes "a\"b". Invalid UTF-8 is replaced; the library's default would throw instead.
std::string json_string(std::string_view text) {
    return Json(std::string(text)).dump(-1, ' ', false, Json::error_handler_t::replace);
}


}  // namespace

std::string default_accounts_base_url() { return "https://accounts.feishu.cn"; }

std::string default_token_type() { return "Bearer"; }

std::string urlencoding(std::string_view text) { return proxy::percent_encode(text); }

std::expected<FeishuLoginConfig, std::string> decode_login_config(std::string_view body) {
    return detail::decode_text<FeishuLoginConfig>(body);
}

std::expected<FeishuRefreshResponse, std::string> decode_refresh_response(std::string_view body) {
    return detail::decode_text<FeishuRefreshResponse>(body);
}

// Goes through the client directly, not service_http::send, because a refusing status is an answer
// here: a 404 gives an empty optional, while a failed send or an unreadable body gives an error.
// Callers have to check both layers.
Result<std::optional<FeishuLoginConfig>> fetch_feishu_config(std::string_view base) {
    auto response = service_http::client().send(http::Request::get(trim_trailing_slashes(base) + "/auth/feishu/config"));
    if (!response) return fail(response.error());
    if (!response->head.is_success()) return std::optional<FeishuLoginConfig>{};
    auto config = decode_login_config(response->body);
    if (!config) return fail(service_http::decoding_error(config.error()));
    // An empty client id could not form a working authorize address, so it counts as not offered.
    if (config->client_id.empty()) return std::optional<FeishuLoginConfig>{};
    return std::optional<FeishuLoginConfig>(std::move(*config));
}

Result<types::FeishuTokenAndUser> exchange_code_for_murmo_token(std::string_view base, std::string_view code,
                                                                std::string_view redirect_uri) {
    auto response = service_http::send(json_post(trim_trailing_slashes(base) + "/auth/feishu", build_exchange_body(code, redirect_uri)),
                         "飞书登录失败");
    if (!response) return fail(response.error());
    auto reply = types::decode_feishu_token_and_user(response->body);
    if (!reply) return fail(service_http::decoding_error(reply.error()));
    return std::move(*reply);
}

// The reply record has no refresh token field, so this call gives the caller no replacement for
// the one passed in.
Result<FeishuRefreshResponse> refresh_murmo_token(std::string_view base, std::string_view refresh_token) {
    auto body = "{\"refresh_token\":" + json_string(refresh_token) + "}";
    auto response = service_http::send(json_post(trim_trailing_slashes(base) + "/auth/feishu/refresh", std::move(body)),
                         "刷新 token 失败");
    if (!response) return fail(response.error());
    auto reply = decode_refresh_response(response->body);
    if (!reply) return fail(service_http::decoding_error(reply.error()));
    return std::move(*reply);
}

// The state comes back with the redirect, letting the caller match the callback to the sign-in it
// started.
std::string build_feishu_authorize_url(std::string_view accounts_base, std::string_view client_id,
                                       std::string_view redirect_uri, std::string_view state) {
    return fmt::format("{}/open-apis/authen/v1/authorize?client_id={}&redirect_uri={}&response_type=code&state={}",
                       trim_trailing_slashes(accounts_base), urlencoding(client_id), urlencoding(redirect_uri),
                       urlencoding(state));
}

// Joined by hand, which fixes the key order; escaping rests entirely on json_string.
std::string build_exchange_body(std::string_view code, std::string_view redirect_uri) {
    return "{\"code\":" + json_string(code) + ",\"redirect_uri\":" + json_string(redirect_uri) + "}";
}

}  // namespace murmo::auth::feishu
