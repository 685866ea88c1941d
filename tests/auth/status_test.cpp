/*
 * Checks what auth_get_status reports and repairs for different mixes of keychain and settings,
 * and what auth_logout revokes and clears. Both tables arrange a state, forget earlier events, run
 * the command, and compare the reply with what is left in the keychain and the settings. The
 * refresh token decides whether someone is signed in; the user and expiry in the settings merely
 * accompany it. Settings are wiped when the keychain was read and held no usable token, not when
 * reading it failed.
 */
#include <gtest/gtest.h>

#include "auth/client.hpp"
#include "platform/keychain/fake_keychain.hpp"
#include "sign_in_fixture.hpp"

namespace murmo::test {
namespace {

using config::secure::OAUTH_ACCESS_TOKEN;
using config::secure::OAUTH_REFRESH_TOKEN;

// Has a nickname but no avatar, so the reply shows both a filled optional field and a null one.
const config::UserSummary kUser{"user-42", "alice", "alice@example.com", std::string("Al"), std::nullopt};

class SignInStatus : public SignInTest {
protected:
    // Puts the keychain and the settings in the given state; nothing else changed since.
    void arrange(std::optional<std::string> refresh, std::optional<config::UserSummary> user,
                 std::optional<std::int64_t> expires_at) {
        (void)config::secure::delete_api_key(OAUTH_ACCESS_TOKEN);
        (void)config::secure::delete_api_key(OAUTH_REFRESH_TOKEN);
        // Stored even when there is no refresh token, so a test can tell a cleared keychain from
        // an untouched one.
        ASSERT_TRUE(config::secure::set_api_key(OAUTH_ACCESS_TOKEN, "access-x"));
        // No value leaves the entry missing, while an empty string stores an empty entry; the two
        // are separate cases.
        if (refresh) {
            ASSERT_TRUE(config::secure::set_api_key(OAUTH_REFRESH_TOKEN, *refresh));
        }
        auto live = state->config->lock();
        live->auth.user = user;
        live->auth.expires_at = expires_at;
        // Differs from the "vurn" that clearing puts back, so a reset of the provider shows.
        live->auth.provider = "feishu";
        forget_events();
    }
    // Builds the whole reply as text, so the order of the fields is checked along with their
    // values.
    std::string status_with(const std::string& logged_in_part) {
        return R"({"ok":{"isRegistered":true,)" + logged_in_part + R"(,"serverUrl":")" + service.base_url() + "\"}}";
    }
};

TEST_F(SignInStatus, ReportsTheKeychainAndRepairsOnlyProvenStaleSettings) {
    const std::string signed_out = R"("isLoggedIn":false,"user":null,"expiresAt":null)";
    struct Case {
        std::string name;
        std::optional<std::string> refresh;
        std::optional<config::UserSummary> user;
        std::optional<std::int64_t> expires_at;
        std::string reply;
        bool cleared;
    };
    // Clearing needs two things: no usable refresh token, and a user or expiry that still claims a
    // sign-in. With neither claim there is nothing to repair and no event. A token without a user
    // is left alone, because a sign-in may still be saving its settings.
    const std::vector<Case> cases = {
        {"nothing anywhere", std::nullopt, std::nullopt, std::nullopt, signed_out, false},
        {"signed in", "refresh-x", kUser, 123,
         R"("isLoggedIn":true,"user":{"sub":"user-42","username":"alice","email":"alice@example.com","nickname":"Al","avatarUrl":null},"expiresAt":123)",
         false},
        {"sign-in still saving", "refresh-x", std::nullopt, std::nullopt,
         R"("isLoggedIn":true,"user":null,"expiresAt":null)", false},
        {"user without token", std::nullopt, kUser, 123, signed_out, true},
        {"expiry without token", std::nullopt, std::nullopt, 123, signed_out, true},
        {"empty token", "", kUser, std::nullopt, signed_out, true},
    };
    for (const auto& c : cases) {
        arrange(c.refresh, c.user, c.expires_at);
        EXPECT_EQ(call_text("auth_get_status"), status_with(c.reply)) << c.name;
        auto settings = state->config->copy();
        if (c.cleared) {
            EXPECT_EQ(event_names(), std::vector<std::string>{"config:updated"}) << c.name;
            EXPECT_EQ(settings.auth.user, std::nullopt) << c.name;
            EXPECT_EQ(settings.auth.expires_at, std::nullopt) << c.name;
            EXPECT_EQ(settings.auth.provider, "vurn") << c.name;
            EXPECT_EQ(secret(OAUTH_ACCESS_TOKEN), std::nullopt) << c.name;
        } else {
            EXPECT_TRUE(event_names().empty()) << c.name;
            EXPECT_EQ(settings.auth.user, c.user) << c.name;
            // Holds for "nothing anywhere" too: a leftover access token neither counts as a
            // sign-in nor gets removed.
            EXPECT_EQ(secret(OAUTH_ACCESS_TOKEN), "access-x") << c.name;
        }
    }
}

TEST_F(SignInStatus, AnUnreadableKeychainIsNoProofOfSignOut) {
    arrange("refresh-x", kUser, 123);
    // Sends the next read to the keychain, where the scripted failure waits; a cached token would
    // hide it.
    config::secure::testing::clear_cache();
    fake->script(platform::keychain::Operation::CopyMatching, platform::keychain::status::kNotAvailable);
    // The reply says signed out because no token could be read, yet the checks below find the user
    // and the token still in place.
    EXPECT_EQ(call_text("auth_get_status"), status_with(R"("isLoggedIn":false,"user":null,"expiresAt":null)"));
    EXPECT_TRUE(event_names().empty());
    EXPECT_EQ(state->config->copy().auth.user, kUser);
    // The scripted failure was used up by the command's read, so this one succeeds and shows the
    // token survived.
    EXPECT_EQ(secret(OAUTH_REFRESH_TOKEN), "refresh-x");
}

TEST_F(SignInStatus, SignOutRevokesAccountSignInsAndClearsEveryKind) {
    struct Case {
        std::string name;
        std::string provider;
        std::string server_url;  // empty: the fake
        bool has_token;
        bool revoked;
    };
    // The third case stores no token and relies on the sign-outs before it having emptied the
    // keychain, so it must not run after a case that leaves one behind.
    const std::vector<Case> cases = {
        {"account sign-in", "vurn", "", true, true},
        {"feishu sign-in", "feishu", "", true, false},
        {"not signed in", "vurn", "", false, false},
        {"service unreachable", "vurn", "http://127.0.0.1:1", true, false},
    };
    for (const auto& c : cases) {
        auto tokens = service.issue_tokens();
        if (c.has_token) {
            ASSERT_TRUE(auth::commands::persist_tokens_to_keychain(tokens.access_token, tokens.refresh_token));
        }
        {
            auto live = state->config->lock();
            live->auth.provider = c.provider;
            live->auth.user = kUser;
            // Set on each pass, since the last case points it at a local port where no service is
            // expected to answer.
            live->auth.server_url = c.server_url.empty() ? service.base_url() : c.server_url;
        }
        forget_events();
        // The fake keeps its requests across cases, so the difference is what this sign-out sent.
        const auto revokes_before = service.requests_to("/auth/oauth/revoke").size();

        EXPECT_EQ(call_text("auth_logout"), R"({"ok":null})") << c.name;
        auto revokes = service.requests_to("/auth/oauth/revoke");
        ASSERT_EQ(revokes.size() - revokes_before, c.revoked ? 1u : 0u) << c.name;
        if (c.revoked) {
            // The access token is the one revoked, percent-encoded in the query next to the client
            // id.
            EXPECT_EQ(revokes.back().target, "/auth/oauth/revoke?token=" + auth::client::urlencoding(tokens.access_token) +
                                                 "&client_id=" + config::BUILTIN_OAUTH_CLIENT_ID);
        }
        // Checked for the unreachable service as well: a failed revocation does not stop the local
        // sign-out.
        EXPECT_EQ(secret(OAUTH_ACCESS_TOKEN), std::nullopt) << c.name;
        EXPECT_EQ(secret(OAUTH_REFRESH_TOKEN), std::nullopt) << c.name;
        auto settings = state->config->copy();
        EXPECT_EQ(settings.auth.user, std::nullopt);
        EXPECT_EQ(settings.auth.provider, "vurn");
        EXPECT_EQ(settings.auth.client_id, config::BUILTIN_OAUTH_CLIENT_ID);
        EXPECT_EQ(event_names(), std::vector<std::string>{"config:updated"}) << c.name;
    }
    auto log = log_text();
    // The logged address ends at the path, without the query that carries the token, which is why
    // the check for secrets below can hold.
    EXPECT_NE(log.find("revoke_token failed (continuing logout): HTTP error: http://127.0.0.1:1/auth/oauth/revoke: "),
              std::string::npos);
    expect_log_free_of_secrets();
}

}  // namespace
}  // namespace murmo::test
