/*
 * Builds the sign-in address and runs the token, profile and revoke requests against the account
 * service. The request functions share one path: take the server address without trailing slashes,
 * send through service_http::send with a text naming the operation, hand a send error back
 * unchanged and, except for the revoke, decode the body. Nothing is kept between calls, so the
 * caller carries the state, the verifier and the tokens from one step to the next.
 */
#include "auth/client.hpp"

#include <fmt/format.h>

#include "auth/service_http.hpp"
#include "proxy/resolve.hpp"

namespace murmo::auth::client {

namespace {

namespace http = platform::http;
using service_http::trim_trailing_slashes;

constexpr std::string_view kFormType = "application/x-www-form-urlencoded";

http::Request form_post(std::string url, std::string body) {
    http::Request request;
    request.method = "POST";
    request.url = std::move(url);
    request.headers.emplace_back("Content-Type", std::string(kFormType));
    request.body = std::move(body);
    return request;
}


// Shared last step of the calls that return a record. The decoder's own error is wrapped as a
// decoding error, which keeps an unreadable reply distinct from a refused request. T appears only
// in the return type, so callers have to name it.
template <class T, class Decode>
Result<T> read_reply(const http::Response& response, Decode decode) {
    auto record = decode(response.body);
    if (!record) return fail(service_http::decoding_error(record.error()));
    return std::move(*record);
}

}  // namespace

std::string urlencoding(std::string_view text) { return proxy::percent_encode(text); }

std::string build_authorize_url(std::string_view server_url, std::string_view client_id,
                                std::string_view redirect_uri, std::string_view scope, std::string_view state,
                                std::string_view code_challenge, std::string_view code_challenge_method) {
    return fmt::format(
        "{}/auth/oauth/authorize?response_type=code&client_id={}&redirect_uri={}&scope={}&state={}"
        "&code_challenge={}&code_challenge_method={}",
        trim_trailing_slashes(server_url), urlencoding(client_id), urlencoding(redirect_uri), urlencoding(scope),
        urlencoding(state), urlencoding(code_challenge), urlencoding(code_challenge_method));
}

// The redirect address has to equal the one in the authorize URL, and the verifier has to be the
// one its code challenge was derived from; OAuth ties the code to both.
Result<types::TokenResponse> exchange_code_for_token(std::string_view server_url, std::string_view client_id,
                                                     std::string_view code, std::string_view redirect_uri,
                                                     std::string_view code_verifier) {
    auto request = form_post(trim_trailing_slashes(server_url) + "/auth/oauth/token",
                             service_http::form_body({{"grant_type", "authorization_code"},
                                                      {"code", code},
                                                      {"client_id", client_id},
                                                      {"redirect_uri", redirect_uri},
                                                      {"code_verifier", code_verifier}}));
    auto response = service_http::send(request, "换 token 失败");
    if (!response) return fail(response.error());
    return read_reply<types::TokenResponse>(*response, types::decode_token_response);
}

Result<types::UserInfoResponse> fetch_userinfo(std::string_view server_url, std::string_view access_token) {
    auto request = http::Request::get(trim_trailing_slashes(server_url) + "/auth/oauth/userinfo");
    request.headers.emplace_back("Authorization", fmt::format("Bearer {}", access_token));
    auto response = service_http::send(request, "拉取用户信息失败");
    if (!response) return fail(response.error());
    return read_reply<types::UserInfoResponse>(*response, types::decode_user_info);
}

// A POST without a body, since both values sit in the query. The body of a successful reply is
// ignored.
VoidResult revoke_token(std::string_view server_url, std::string_view access_token, std::string_view client_id) {
    http::Request request;
    request.method = "POST";
    request.url = fmt::format("{}/auth/oauth/revoke?token={}&client_id={}", trim_trailing_slashes(server_url),
                              urlencoding(access_token), urlencoding(client_id));
    auto response = service_http::send(request, "撤销 token 失败");
    if (!response) return fail(response.error());
    return {};
}

// Uses the same endpoint and decoder as the code exchange, with only the grant type and its fields
// differing, so a change to decode_token_response affects both.
Result<types::TokenResponse> refresh_token(std::string_view server_url, std::string_view client_id,
                                           std::string_view refresh_token) {
    auto request = form_post(trim_trailing_slashes(server_url) + "/auth/oauth/token",
                             service_http::form_body({{"grant_type", "refresh_token"},
                                                      {"refresh_token", refresh_token},
                                                      {"client_id", client_id}}));
    auto response = service_http::send(request, "刷新 token 失败");
    if (!response) return fail(response.error());
    return read_reply<types::TokenResponse>(*response, types::decode_token_response);
}

}  // namespace murmo::auth::client
