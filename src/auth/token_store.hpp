#pragma once
// The sign-in tokens in the keychain, and which sign-in they belong to.
//
// Every sign-in, sign-out and clear_login gives the tokens a new sign-in number once its
// keychain work has succeeded, inside its write turn (config/secure/write_order.hpp). A
// refresh notes the number before it asks the service and keeps the new tokens only if that
// sign-in is still the current one when its own turn comes: a refresh that finishes after a
// sign-out, or after a sign-in as someone else, puts nothing back. The settings' account
// members follow the same rule: they are written only while the number the change produced
// (or started from) is still the current one.

#include <cstdint>
#include <optional>
#include <string_view>

#include "error/app_error.hpp"

namespace murmo::auth::commands::detail {

// The sign-in the keychain's tokens belong to now.
std::uint64_t current_sign_in();

// Stores a new sign-in's two tokens (both or neither); the new sign-in's number.
Result<std::uint64_t> store_new_sign_in(std::string_view access_token, std::string_view refresh_token);

// Stores a refresh's tokens (the refresh token only when there is one to store) if `sign_in`
// is still the current sign-in; false, storing nothing, when it is not.
Result<bool> store_refreshed(std::uint64_t sign_in, std::string_view access_token,
                             std::optional<std::string_view> refresh_token);

// Removes both tokens (both or neither) and ends the sign-in; the number of the signed-out
// state. With `only` set, only while that sign-in is still the current one: none, removing
// nothing, when it is not.
Result<std::optional<std::uint64_t>> remove_tokens(std::optional<std::uint64_t> only = std::nullopt);

}  // namespace murmo::auth::commands::detail
