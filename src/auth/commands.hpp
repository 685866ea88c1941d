#pragma once
// The account commands: the two sign-ins (the account service with PKCE, Feishu through
// the maker's backend), the status, the sign-out and the token refresh, with the pieces
// they share. Signed in means a non-empty refresh token in the keychain; the settings'
// `auth` section only describes that sign-in.

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "auth/cancel_flag.hpp"
#include "error/app_error.hpp"
#include "framework/command_context.hpp"

namespace murmo::state {
struct AppState;
}

namespace murmo::auth::commands {

framework::CommandOutcome auth_login(framework::CommandContext& context);
framework::CommandOutcome auth_get_status(framework::CommandContext& context);
framework::CommandOutcome auth_logout(framework::CommandContext& context);
framework::CommandOutcome auth_login_feishu(framework::CommandContext& context);
framework::CommandOutcome auth_feishu_available(framework::CommandContext& context);
framework::CommandOutcome auth_refresh_if_needed(framework::CommandContext& context);

// The local half of a sign-out: both tokens deleted, the user cleared from the settings,
// `config:updated` sent. No request, no log line. A keychain that refuses to remove the tokens
// fails it with the keychain's text, and the settings keep the user: the sign-in is still
// there. With `sign_in` set (token_store.hpp), only that sign-in is ended: when another one
// has begun meanwhile nothing changes.
std::expected<void, std::string> clear_login(framework::App& app, state::AppState& state,
                                             std::optional<std::uint64_t> sign_in = std::nullopt);

// Sorts a failed refresh: a rejected refresh token ends the local sign-in (only `sign_in`,
// the one the refresh worked for, when given), anything else keeps it for the next try.
std::expected<void, std::string> handle_refresh_failure(framework::App& app, state::AppState& state,
                                                        const AppError& error,
                                                        std::optional<std::uint64_t> sign_in = std::nullopt);
bool is_fatal_refresh_failure(std::string_view message);

// Which addresses a sign-in may hand to the desktop.
enum class BrowserUrlPolicy {
    HttpOrHttps,            // any http(s) address with a host
    HttpsUnlessLoopback,    // https, or http to this machine
};

// Opens the address in the default browser, falling back to the open command.
std::expected<void, std::string> open_auth_url(const std::string& url,
                                               BrowserUrlPolicy policy = BrowserUrlPolicy::HttpOrHttps);

// Stores both tokens in one write of the keychain (both or neither) as a new sign-in; its
// number (token_store.hpp).
std::expected<std::uint64_t, std::string> persist_tokens_to_keychain(std::string_view access_token,
                                                                     std::string_view refresh_token);

// Seconds since the Unix epoch, 0 before it.
std::int64_t now_unix();
// Tests replace the clock; an empty function restores the system's.
void set_unix_clock(std::function<std::int64_t()> clock);

// 64-bit sums and differences that stop at the limits instead of overflowing (a reply's
// lifetime and a hand-edited expiry can be anything).
std::int64_t saturating_add(std::int64_t a, std::int64_t b);
std::int64_t saturating_sub(std::int64_t a, std::int64_t b);

}  // namespace murmo::auth::commands
