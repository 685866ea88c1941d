// auth_login: the account service's sign-in, an authorization-code round trip through the
// browser protected by PKCE.

#include <fmt/format.h>

#include "auth/client.hpp"
#include "auth/commands.hpp"
#include "auth/pkce.hpp"
#include "auth/sign_in_flow.hpp"
#include "config/types/document_io.hpp"
#include "state/app_state.hpp"

namespace murmo::auth::commands {

namespace {

using detail::info_with;
using detail::kTarget;

constexpr std::string_view kLogPrefix = "auth_login";

struct ServiceSettings {
    std::string server_url;
    std::string client_id;
};

std::expected<types::UserSummary, std::string> sign_in(framework::App& app, state::AppState& state) {
    ServiceSettings service;
    {
        // The inner block ends the lock as soon as both strings are copied. The rest of the
        // sign-in waits on the browser and the network, and holding the lock that long would block
        // everyone else who needs the configuration.
        auto live = state.config->lock();
        service = {live->auth.server_url, live->auth.client_id};
    }
    // Stops before a port is bound or a browser opens, since the authorize address cannot be built
    // without a client id.
    if (service.client_id.empty()) return std::unexpected("尚未注册客户端，请先在「账号」页面备案预授权密钥。");
    info_with("auth_login: starting",
              {{"server_url", service.server_url}, {"client_id_prefix", detail::first_chars(service.client_id, 8)}});

    // Only the challenge and its method go into the browser address. The verifier stays in this
    // function until the code exchange, so a code seen on its way through the browser is not
    // enough to get tokens.
    const auto pkce_pair = pkce::generate_pkce_pair();
    const auto sign_in_state = pkce::generate_state();
    // Port 0 lets the system pick a free port. The listener has to exist before the address is
    // built, because the address names the port, and before the browser opens, so that a quick
    // redirect finds a listening socket.
    auto listener = loopback::bind_listener(0);
    if (!listener) {
        log::warn(kTarget, "auth_login: bind_listener failed: {}", listener.error().to_string());
        return std::unexpected(listener.error().to_string());
    }
    const auto redirect_uri = fmt::format("http://127.0.0.1:{}/callback", listener->port());
    info_with("auth_login: loopback bound", {{"port", std::to_string(listener->port())}, {"redirect_uri", redirect_uri}});
    const auto url = client::build_authorize_url(service.server_url, service.client_id, redirect_uri, "read",
                                                 sign_in_state, pkce_pair.challenge, pkce_pair.method);

    // The listener is moved away here, so its port has to be read before this call.
    auto callback = detail::browser_round_trip(std::move(*listener), sign_in_state, url, kLogPrefix,
                                               BrowserUrlPolicy::HttpOrHttps);
    if (!callback) return std::unexpected(callback.error());

    auto tokens = client::exchange_code_for_token(service.server_url, service.client_id, callback->code, redirect_uri,
                                                  pkce_pair.verifier);
    if (!tokens) {
        log::warn(kTarget, "auth_login: exchange_code_for_token failed: {}", tokens.error().to_string());
        return std::unexpected(tokens.error().to_string());
    }
    const bool has_refresh = tokens->refresh_token.has_value();
    info_with("auth_login: exchanged code for token",
              {{"expires_in", std::to_string(tokens->expires_in)}, {"has_refresh", has_refresh ? "true" : "false"}});

    auto profile = client::fetch_userinfo(service.server_url, tokens->access_token);
    if (!profile) {
        log::warn(kTarget, "auth_login: fetch_userinfo failed: {}", profile.error().to_string());
        return std::unexpected(profile.error().to_string());
    }
    auto user = profile->to_summary();
    info_with("auth_login: fetched userinfo", {{"username", user.username}, {"email", user.email}});

    // Without a refresh token the sign-in fails even though the profile was fetched, and nothing
    // has been stored by then. The first test also guards the dereference in the second.
    if (!tokens->refresh_token || tokens->refresh_token->empty()) {
        return std::unexpected("服务端未返回 refresh_token，无法完成登录");
    }
    Json user_value = config::to_value(user);
    info_with("auth_login: serialized user for persistence",
              {{"user_value_is_object", user_value.is_object() ? "true" : "false"}});

    detail::FinishedSignIn finished{kLogPrefix, "vurn", std::move(user_value), tokens->access_token,
                                    *tokens->refresh_token, tokens->expires_in};
    // The user is returned only once storing has succeeded, so a storage failure is reported as a
    // failed sign-in.
    if (auto stored = detail::store_sign_in(app, state, finished); !stored) return std::unexpected(stored.error());
    return user;
}

}  // namespace

// Turns the plain error text of the sign-in into a command error, and a signed-in user into the
// text payload.
framework::CommandOutcome auth_login(framework::CommandContext& context) {
    auto state = context.state<state::AppState>();
    if (!state) return std::unexpected(state.error());
    auto user = sign_in(context.app(), **state);
    if (!user) return std::unexpected(framework::CommandError(user.error()));
    return framework::Payload::from_text(types::user_summary_text(*user));
}

}  // namespace murmo::auth::commands
