// auth_get_status, auth_logout and clear_login: reporting and ending a sign-in.

#include <fmt/format.h>

#include "auth/client.hpp"
#include "auth/commands.hpp"
#include "auth/sign_in_flow.hpp"
#include "auth/token_store.hpp"
#include "config/commands/commands.hpp"
#include "config/secure/secure_store.hpp"
#include "state/app_state.hpp"

namespace murmo::auth::commands {

namespace {

using detail::info_with;
using detail::kTarget;
namespace secure = config::secure;

std::string bool_text(bool value) { return value ? "true" : "false"; }

std::expected<types::AuthStatus, std::string> read_status(framework::App& app, state::AppState& state) {
    // A repair ends only the sign-in this read saw, never one that began just after it.
    const std::uint64_t sign_in = detail::current_sign_in();
    auto stored = secure::get_api_key(secure::OAUTH_REFRESH_TOKEN);
    const bool logged_in = stored && *stored && !(*stored)->empty();
    types::AuthStatus status;
    {
        // Only the account members: the document may hold a long history.
        auto live = state.config->lock();
        status.is_registered = !live->auth.client_id.empty();
        status.user = live->auth.user;
        status.expires_at = live->auth.expires_at;
        status.server_url = live->auth.server_url;
    }
    const bool has_user = status.user.has_value();
    const auto expires_at = status.expires_at;
    // A keychain that could not be read proves nothing about the tokens: only a read that
    // found none repairs the settings.
    const bool stale = stored && !logged_in && (status.user || status.expires_at);
    if (stale) {
        log::info(kTarget, "auth_get_status: clearing stale config auth (no keychain refresh_token)");
        if (auto cleared = clear_login(app, state, sign_in); !cleared) return std::unexpected(cleared.error());
    }
    info_with("auth_get_status", {{"is_registered", bool_text(status.is_registered)},
                                  {"is_logged_in", bool_text(logged_in)},
                                  {"expires_at", expires_at ? std::to_string(*expires_at) : "None"},
                                  {"has_user", bool_text(has_user)},
                                  {"stale_config", bool_text(stale)},
                                  {"server_url", status.server_url}});
    status.is_logged_in = logged_in;
    if (!logged_in) {
        status.user.reset();
        status.expires_at.reset();
    }
    return status;
}

// The settings' half of a sign-out that removed the tokens and made `signed_out` the current
// sign-in: the user and the expiry cleared, `config:updated` sent. When a sign-in has come
// after it, that sign-in's account stays as it wrote it.
std::expected<void, std::string> apply_sign_out(framework::App& app, state::AppState& state, std::uint64_t signed_out) {
    {
        auto live = state.config->lock();
        if (detail::current_sign_in() != signed_out) return {};
        auto updated =
            config::commands::inner_update_and_persist_config(state.app_data_dir, *live, detail::sign_out_patch());
        if (!updated) return std::unexpected(updated.error());
    }
    app.emit("config:updated", nullptr);
    return {};
}

}  // namespace

std::expected<void, std::string> clear_login(framework::App& app, state::AppState& state,
                                             std::optional<std::uint64_t> sign_in) {
    auto removed = detail::remove_tokens(sign_in);
    if (!removed) return std::unexpected(removed.error().to_string());
    if (!*removed) return {};
    return apply_sign_out(app, state, **removed);
}

framework::CommandOutcome auth_get_status(framework::CommandContext& context) {
    auto state = context.state<state::AppState>();
    if (!state) return std::unexpected(state.error());
    auto status = read_status(context.app(), **state);
    if (!status) return std::unexpected(framework::CommandError(status.error()));
    return framework::Payload::from_text(types::auth_status_text(*status));
}

framework::CommandOutcome auth_logout(framework::CommandContext& context) {
    auto state_result = context.state<state::AppState>();
    if (!state_result) return std::unexpected(state_result.error());
    auto& state = **state_result;
    std::string server_url, client_id, provider;
    {
        auto live = state.config->lock();
        server_url = live->auth.server_url;
        client_id = live->auth.client_id;
        provider = live->auth.provider;
    }
    std::optional<std::string> access_token;
    if (auto stored = secure::get_api_key(secure::OAUTH_ACCESS_TOKEN); stored && *stored) access_token = **stored;

    // The tokens go first: a keychain that keeps them keeps the sign-in, and saying otherwise
    // would leave the user signed in without knowing it (with a token revoked under it).
    auto removed = detail::remove_tokens();
    if (!removed) return std::unexpected(framework::CommandError(removed.error().to_string()));
    // Feishu sign-ins belong to the backend, which revokes nothing.
    if (provider != "feishu" && access_token && !client_id.empty()) {
        if (auto revoked = client::revoke_token(server_url, *access_token, client_id); !revoked) {
            log::warn(kTarget, "revoke_token failed (continuing logout): {}", revoked.error().to_string());
        }
    }
    if (auto cleared = apply_sign_out(context.app(), state, **removed); !cleared) {
        return std::unexpected(framework::CommandError(cleared.error()));
    }
    return Json(nullptr);
}

}  // namespace murmo::auth::commands
