#pragma once
// The steps both sign-ins share: the browser round trip through the loopback listener and
// storing a finished sign-in. Internal to the auth commands.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "auth/commands.hpp"
#include "auth/loopback.hpp"
#include "auth/types.hpp"
#include "base/logging.hpp"
#include "framework/json.hpp"

namespace murmo::auth::commands::detail {

inline constexpr std::string_view kTarget = "murmo_lib::auth::commands";

// At most the first (last) `count` characters of the text.
std::string first_chars(std::string_view text, std::size_t count);
std::string last_chars(std::string_view text, std::size_t count);
// The address up to its query, which may carry credentials.
std::string without_query(std::string_view url);

// Logs at info level with fields, when the filter lets it through.
void info_with(std::string_view message, const log::Fields& fields);

// Waits for the redirect on the blocking pool, opens the browser 100 ms later and returns
// the callback's values. On every way out the wait is told to stop, so the port is freed
// at once. Failure texts are the ones the front end shows.
std::expected<types::CallbackResult, std::string> browser_round_trip(loopback::BoundListener listener,
                                                                     const std::string& state, const std::string& url,
                                                                     std::string_view log_prefix,
                                                                     BrowserUrlPolicy policy);

struct FinishedSignIn {
    std::string_view log_prefix;
    std::string provider;
    Json user_value;
    std::string access_token;
    std::string refresh_token;
    std::int64_t expires_in = 0;
};

// Keeps the tokens, records the user in the settings (removing the tokens again when the
// settings cannot be saved), announces the change and starts the sync when it is on.
std::expected<void, std::string> store_sign_in(framework::App& app, state::AppState& state,
                                               const FinishedSignIn& sign_in);

// Starts one background sync run with a copy of the settings when cloud sync is on.
void start_sync_if_enabled(state::AppState& state);

// {"auth":{"user":null,"expiresAt":null,"provider":"vurn"}}
Json sign_out_patch();

}  // namespace murmo::auth::commands::detail
