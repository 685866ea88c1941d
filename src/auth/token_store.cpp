/*
 * Stores and deletes the two OAuth entries of the keychain and counts the changes of sign-in, so
 * that late work can be recognised. A caller holds a number from one call and hands it to a later
 * one, which compares it with the counter inside its write turn. A new sign-in and a removal move
 * the counter on; a stored refresh leaves it as it was.
 */
#include "auth/token_store.hpp"

#include <atomic>
#include <vector>

#include "config/secure/secure_store.hpp"
#include "config/secure/write_order.hpp"

namespace murmo::auth::commands::detail {

namespace {

namespace secure = config::secure;

// Moved on only inside a write turn, so a turn that finds it unchanged knows that no other
// token change came between.
std::atomic<std::uint64_t> sign_in_number{0};

// fetch_add gives the value before the step, so adding 1 yields the number this change produced:
// the first is 1.
std::uint64_t next_sign_in() { return sign_in_number.fetch_add(1) + 1; }

}  // namespace

std::uint64_t current_sign_in() { return sign_in_number.load(); }

Result<std::uint64_t> store_new_sign_in(std::string_view access_token, std::string_view refresh_token) {
    const secure::SecretEntry entries[] = {{secure::OAUTH_ACCESS_TOKEN, access_token},
                                           {secure::OAUTH_REFRESH_TOKEN, refresh_token}};
    return secure::WriteTurn::take().run([&]() -> Result<std::uint64_t> {
        // A failed write returns before the number moves, so a refresh begun under the earlier
        // sign-in still matches.
        if (auto stored = secure::set_api_keys(entries); !stored) return fail(stored.error());
        return next_sign_in();
    });
}

Result<bool> store_refreshed(std::uint64_t sign_in, std::string_view access_token,
                             std::optional<std::string_view> refresh_token) {
    std::vector<secure::SecretEntry> entries{{secure::OAUTH_ACCESS_TOKEN, access_token}};
    if (refresh_token) entries.push_back({secure::OAUTH_REFRESH_TOKEN, *refresh_token});
    return secure::WriteTurn::take().run([&]() -> Result<bool> {
        // The check has to be made inside the turn, or a sign-out could come between it and the
        // write. A refresh that noted 3 finds 4 after a sign-out and stores nothing.
        if (current_sign_in() != sign_in) return false;
        if (auto stored = secure::set_api_keys(entries); !stored) return fail(stored.error());
        return true;
    });
}

Result<std::optional<std::uint64_t>> remove_tokens(std::optional<std::uint64_t> only) {
    const std::string_view names[] = {secure::OAUTH_ACCESS_TOKEN, secure::OAUTH_REFRESH_TOKEN};
    return secure::WriteTurn::take().run([&]() -> Result<std::optional<std::uint64_t>> {
        if (only && current_sign_in() != *only) return std::optional<std::uint64_t>{};
        if (auto removed = secure::delete_api_keys(names); !removed) return fail(removed.error());
        return std::optional<std::uint64_t>(next_sign_in());
    });
}

}  // namespace murmo::auth::commands::detail
