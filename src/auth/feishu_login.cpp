// auth_login_feishu and auth_feishu_available: the Feishu sign-in, whose code the maker's
// backend trades for the system's own tokens and user record.

#include <fmt/format.h>

#include "auth/commands.hpp"
#include "auth/feishu.hpp"
#include "auth/pkce.hpp"
#include "auth/sign_in_flow.hpp"
#include "config/types/document_io.hpp"
#include "proxy/endpoints.hpp"
#include "state/app_state.hpp"

namespace murmo::auth::commands {

namespace {

using detail::info_with;
using detail::kTarget;

constexpr std::string_view kLogPrefix = "auth_login_feishu";

// Runs the whole sign-in in order: configuration, listener, browser, code exchange, storage. A
// failure at any step returns its text at once, and nothing is stored before the last step.
std::expected<types::UserSummary, std::string> sign_in_with_feishu(framework::App& app, state::AppState& state) {
    const std::string base = proxy::builtin_backend_url();
    if (base.empty()) return std::unexpected("auth.server_url 未配置");
    auto fetched = feishu::fetch_feishu_config(base);
    if (!fetched) {
        log::warn(kTarget, "auth_login_feishu: fetch_feishu_config failed: {}", fetched.error().to_string());
        return std::unexpected(fetched.error().to_string());
    }
    // The outer check covered a failed request; this one covers a backend that answered but offers
    // no Feishu sign-in.
    if (!*fetched) return std::unexpected("服务端未开通飞书登录（FEISHU_CLIENT_ID 未配置）");
    // Refers into fetched, which therefore has to stay alive and unmoved while the configuration
    // is in use.
    const auto& login_config = **fetched;

    // A fresh value for each attempt, put in the address and also given to the round trip that
    // waits for the callback.
    const auto sign_in_state = pkce::generate_state();
    auto listener = loopback::bind_listener_candidates(feishu::kCallbackPorts);
    if (!listener) return std::unexpected(listener.error().to_string());
    const auto redirect_uri = fmt::format("http://127.0.0.1:{}/callback", listener->port());
    const auto url = feishu::build_feishu_authorize_url(login_config.accounts_base_url, login_config.client_id,
                                                        redirect_uri, sign_in_state);
    info_with("auth_login_feishu: starting (loopback)",
              {{"accounts_base", login_config.accounts_base_url}, {"redirect_uri", redirect_uri}});

    // The accounts site comes from the backend's reply: only an https page (or one on this
    // machine) is handed to the browser.
    auto callback = detail::browser_round_trip(std::move(*listener), sign_in_state, url, kLogPrefix,
                                               BrowserUrlPolicy::HttpsUnlessLoopback);
    if (!callback) return std::unexpected(callback.error());

    // Sends the same redirect_uri string that went into the authorize address, as the code was
    // issued for it.
    auto reply = feishu::exchange_code_for_murmo_token(base, callback->code, redirect_uri);
    if (!reply) {
        log::warn(kTarget, "auth_login_feishu: exchange failed: {}", reply.error().to_string());
        return std::unexpected(reply.error().to_string());
    }
    // Only the subject and the lifetime are logged; the code and both tokens stay out.
    info_with("auth_login_feishu: exchanged code for token",
              {{"sub", reply->sub}, {"expires_in", std::to_string(reply->expires_in)}});

    auto user = reply->to_summary();
    // The user record is ready before the keychain is touched, so a sign-in never stops
    // half-stored.
    detail::FinishedSignIn finished{kLogPrefix, "feishu", config::to_value(user), reply->access_token,
                                    reply->refresh_token, reply->expires_in};
    // The user is returned only once storing has succeeded, so a reported sign-in is also a stored
    // one.
    if (auto stored = detail::store_sign_in(app, state, finished); !stored) return std::unexpected(stored.error());
    return user;
}

}  // namespace

// Adapts the sign-in to a command: missing application state fails before any request, and an
// error text becomes a CommandError.
framework::CommandOutcome auth_login_feishu(framework::CommandContext& context) {
    auto state = context.state<state::AppState>();
    if (!state) return std::unexpected(state.error());
    auto user = sign_in_with_feishu(context.app(), **state);
    if (!user) return std::unexpected(framework::CommandError(user.error()));
    return framework::Payload::from_text(types::user_summary_text(*user));
}

// Asks the backend anew on every call. A failed request is logged and answered with false instead
// of an error, so the caller always receives a plain boolean.
framework::CommandOutcome auth_feishu_available(framework::CommandContext&) {
    auto fetched = feishu::fetch_feishu_config(proxy::builtin_backend_url());
    if (!fetched) {
        log::info(kTarget, "auth_feishu_available: probe failed, treating as unavailable: {}",
                  fetched.error().to_string());
        return Json(false);
    }
    return Json(fetched->has_value());
}

}  // namespace murmo::auth::commands
