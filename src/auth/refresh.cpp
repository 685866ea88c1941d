// auth_refresh_if_needed: trades the refresh token for a new access token shortly before
// the old one expires, on the route of the provider that signed the user in.

#include <fmt/format.h>

#include <mutex>

#include "auth/client.hpp"
#include "auth/commands.hpp"
#include "auth/feishu.hpp"
#include "auth/sign_in_flow.hpp"
#include "auth/token_store.hpp"
#include "config/commands/commands.hpp"
#include "config/secure/secure_store.hpp"
#include "proxy/endpoints.hpp"
#include "state/app_state.hpp"

namespace murmo::auth::commands {

namespace {

using detail::info_with;
using detail::kTarget;
namespace secure = config::secure;

// Refresh when the access token expires within this many seconds (or has expired).
constexpr std::int64_t kRefreshWindowSeconds = 299;

// A service that rotates refresh tokens accepts each one once: two refreshes at a time
// would spend the same token twice and the loser would sign the user out. The whole
// command runs under this lock; a caller that waited finds the expiry moved and nothing due.
std::mutex refresh_mutex;

struct RefreshSettings {
    std::string server_url;
    std::string client_id;
    std::optional<std::int64_t> expires_at;
    std::string provider;
};

// What both routes end in.
struct Renewed {
    std::string access_token;
    std::optional<std::string> refresh_token;  // none: the stored one stays
    std::int64_t expires_in = 0;
};

Result<Renewed> renew(const RefreshSettings& settings, const std::string& refresh_token) {
    if (settings.provider == "feishu") {
        auto reply = feishu::refresh_murmo_token(proxy::builtin_backend_url(), refresh_token);
        if (!reply) return fail(reply.error());
        return Renewed{reply->access_token, refresh_token, reply->expires_in};
    }
    auto reply = client::refresh_token(settings.server_url, settings.client_id, refresh_token);
    if (!reply) return fail(reply.error());
    return Renewed{reply->access_token, reply->refresh_token, reply->expires_in};
}

bool usable(const Result<std::optional<std::string>>& stored) { return stored && *stored && !(*stored)->empty(); }

// Tokens minted for a sign-in that has ended meanwhile: nobody keeps them, so the access
// token is revoked where the service allows it (as a sign-out does), best effort.
void discard(const RefreshSettings& settings, const Renewed& renewed) {
    log::info(kTarget, "auth_refresh_if_needed: the sign-in changed during the refresh; its tokens are discarded");
    if (settings.provider == "feishu" || settings.client_id.empty()) return;
    if (auto revoked = client::revoke_token(settings.server_url, renewed.access_token, settings.client_id); !revoked) {
        log::warn(kTarget, "revoke_token of the discarded tokens failed: {}", revoked.error().to_string());
    }
}

std::expected<void, std::string> refresh_if_needed(framework::App& app, state::AppState& state) {
    // The sign-in this refresh works for: a sign-out or another sign-in that comes while the
    // service answers ends it, and the refresh then changes nothing.
    const std::uint64_t sign_in = detail::current_sign_in();
    RefreshSettings settings;
    {
        auto live = state.config->lock();
        settings = {live->auth.server_url, live->auth.client_id, live->auth.expires_at, live->auth.provider};
    }
    if (settings.client_id.empty()) return {};
    if (!usable(secure::get_api_key(secure::OAUTH_REFRESH_TOKEN))) return {};
    if (!settings.expires_at) return {};
    if (saturating_sub(*settings.expires_at, now_unix()) > kRefreshWindowSeconds) return {};

    auto stored = secure::get_api_key(secure::OAUTH_REFRESH_TOKEN);
    if (!stored) return std::unexpected(stored.error().to_string());
    if (!*stored) return clear_login(app, state, sign_in);

    auto renewed = renew(settings, **stored);
    if (!renewed) return handle_refresh_failure(app, state, renewed.error(), sign_in);

    // The new tokens go in together: a half-written pair would leave the sign-in unusable.
    std::optional<std::string_view> refresh_token;
    if (renewed->refresh_token) refresh_token = *renewed->refresh_token;
    auto kept = detail::store_refreshed(sign_in, renewed->access_token, refresh_token);
    if (!kept) return std::unexpected(kept.error().to_string());
    if (!*kept) {
        discard(settings, *renewed);
        return {};
    }

    const std::int64_t expires_at = saturating_add(now_unix(), renewed->expires_in);
    {
        auto live = state.config->lock();
        // A sign-out after the tokens were stored removes them again and clears the account:
        // the expiry of a sign-in that has ended must not come back.
        if (detail::current_sign_in() != sign_in) return {};
        auto updated = config::commands::inner_update_and_persist_config(state.app_data_dir, *live,
                                                                         {{"auth", {{"expiresAt", expires_at}}}});
        if (!updated) return std::unexpected(updated.error());
    }
    info_with("auth_refresh_if_needed: token renewed", {{"expires_at", std::to_string(expires_at)}});
    app.emit("config:updated", nullptr);
    return {};
}

}  // namespace

bool is_fatal_refresh_failure(std::string_view message) {
    std::string lowered(message);
    for (char& c : lowered) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    for (std::string_view marker : {"(400", "(401", "(403", "无效的刷新令牌", "invalid refresh", "invalid_grant"}) {
        if (lowered.find(marker) != std::string::npos) return true;
    }
    return false;
}

std::expected<void, std::string> handle_refresh_failure(framework::App& app, state::AppState& state,
                                                        const AppError& error, std::optional<std::uint64_t> sign_in) {
    const std::string message = error.to_string();
    if (is_fatal_refresh_failure(message)) {
        log::warn(kTarget, "refresh_token failed fatally, clearing local login: {}", message);
        return clear_login(app, state, sign_in);
    }
    log::warn(kTarget, "refresh_token failed transiently, keeping local login: {}", message);
    return {};
}

framework::CommandOutcome auth_refresh_if_needed(framework::CommandContext& context) {
    auto state = context.state<state::AppState>();
    if (!state) return std::unexpected(state.error());
    std::lock_guard serialised(refresh_mutex);
    auto outcome = refresh_if_needed(context.app(), **state);
    if (!outcome) return std::unexpected(framework::CommandError(outcome.error()));
    return Json(nullptr);
}

}  // namespace murmo::auth::commands
