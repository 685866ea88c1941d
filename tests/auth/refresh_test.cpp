/*
 * Runs auth_refresh_if_needed against the fake account service and checks when it sends a refresh,
 * which route it takes, what it stores and which failures end the sign-in. The TokenRefresh tests
 * start signed in, move the expiry with expire_at, run the command and then look at the recorded
 * requests, the keychain, the settings and the events. The command answers ok with null even after
 * a failed refresh, so those side effects carry the result. The failure classifier and the
 * saturating arithmetic are also called directly, with inputs that are hard to reach through the
 * command.
 */
#include <gtest/gtest.h>

#include <future>
#include <limits>

#include "sign_in_fixture.hpp"

namespace murmo::test {
namespace {

using config::secure::OAUTH_ACCESS_TOKEN;
using config::secure::OAUTH_REFRESH_TOKEN;
// The ends of the expiry's integer range, where plain signed addition or subtraction would
// overflow, which C++ leaves undefined.
constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
constexpr auto kMin = std::numeric_limits<std::int64_t>::min();

// Leaves a test signed in with an hour left and no events pending, so the events it counts come
// from its own calls.
class TokenRefresh : public SignInTest {
protected:
    void SetUp() override {
        // Has to run first: it builds the state that sign_in_directly writes to. Forgetting the
        // events comes last so that nothing from the set-up is counted.
        SignInTest::SetUp();
        sign_in_directly();
        forget_events();
    }
    // What lock() returns is a temporary that ends with this statement, so it is not held while a
    // command runs.
    void expire_at(std::optional<std::int64_t> at) { state->config->lock()->auth.expires_at = at; }
    std::size_t token_requests() { return service.requests_to("/auth/oauth/token").size(); }
    // Needs both halves, the stored refresh token and the user in the settings; losing either
    // counts as signed out.
    bool still_signed_in() { return secret(OAUTH_REFRESH_TOKEN).has_value() && state->config->copy().auth.user; }
};

TEST_F(TokenRefresh, RefreshesWithinTheLastFiveMinutesOnly) {
    // 300 seconds left is not yet due and 299 is; 0 and -100 show that an expired sign-in is still
    // refreshed.
    for (std::int64_t left : {300, 299, 0, -100}) {
        expire_at(kNow + left);
        const auto before = token_requests();
        const auto old_refresh = secret(OAUTH_REFRESH_TOKEN);
        EXPECT_EQ(call_text("auth_refresh_if_needed"), R"({"ok":null})");
        if (left == 300) {
            EXPECT_EQ(token_requests(), before);
            EXPECT_EQ(state->config->copy().auth.expires_at, kNow + 300);
            continue;
        }
        EXPECT_EQ(token_requests(), before + 1) << left;
        EXPECT_EQ(state->config->copy().auth.expires_at, kNow + 3600);
        // The fake rotates refresh tokens: the new pair replaced the old one.
        auto refresh = secret(OAUTH_REFRESH_TOKEN);
        ASSERT_TRUE(refresh);
        EXPECT_NE(refresh, old_refresh);
        auto issued = service.issued();
        // Tokens are listed in the order they were handed out, access before refresh, so the last
        // entry is the new refresh token and the one before it the new access token.
        EXPECT_EQ(*refresh, issued.back());
        EXPECT_EQ(secret(OAUTH_ACCESS_TOKEN), issued[issued.size() - 2]);
    }
    // Four passes, of which the one with 300 seconds left changes nothing, make three events.
    EXPECT_EQ(event_names(), std::vector<std::string>(3, "config:updated"));
    EXPECT_NE(log_text().find("auth_refresh_if_needed: token renewed expires_at=" + std::to_string(kNow + 3600)),
              std::string::npos);
    expect_log_free_of_secrets();
}

TEST_F(TokenRefresh, DoesNothingWithoutClientTokenOrExpiry) {
    // Makes a refresh due, so the piece a case takes away is what stops it.
    expire_at(kNow);
    struct Case {
        std::string name;
        std::function<void()> arrange;
    };
    const std::vector<Case> cases = {
        {"no client id (Feishu too)", [&] {
             // The provider is switched as well, to show that a missing client id stops a Feishu
             // refresh too.
             auto live = state->config->lock();
             live->auth.client_id.clear();
             live->auth.provider = "feishu";
         }},
        {"no expiry", [&] { expire_at(std::nullopt); }},
        {"no refresh token", [&] { (void)config::secure::delete_api_key(OAUTH_REFRESH_TOKEN); }},
        {"empty refresh token", [&] { ASSERT_TRUE(config::secure::set_api_key(OAUTH_REFRESH_TOKEN, "")); }},
    };
    for (const auto& c : cases) {
        auto before = state->config->copy();
        c.arrange();
        EXPECT_EQ(call_text("auth_refresh_if_needed"), R"({"ok":null})") << c.name;
        // Restores the settings but not the keychain. The refresh token deleted by the third case
        // stays gone, so a case added after it must store its own.
        state->config->set(before);
    }
    EXPECT_TRUE(service.requests().empty());
    EXPECT_TRUE(event_names().empty());
}

TEST_F(TokenRefresh, TheProviderChoosesTheRoute) {
    expire_at(kNow);
    state->config->lock()->auth.provider = "Feishu";  // only the exact word means Feishu
    service.set_rotate_refresh_tokens(false);
    const auto refresh = secret(OAUTH_REFRESH_TOKEN);
    ASSERT_TRUE(call("auth_refresh_if_needed"));
    EXPECT_EQ(token_requests(), 1u);
    EXPECT_EQ(secret(OAUTH_REFRESH_TOKEN), refresh);  // a reply without one keeps the stored one

    // The first refresh moved the expiry to kNow + 3600; without this the second call would find
    // nothing due.
    expire_at(kNow);
    state->config->lock()->auth.provider = "feishu";
    ASSERT_TRUE(call("auth_refresh_if_needed"));
    auto feishu = service.requests_to("/auth/feishu/refresh");
    ASSERT_EQ(feishu.size(), 1u);
    EXPECT_EQ(feishu[0].body, (Json{{"refresh_token", *refresh}}.dump()));
    EXPECT_EQ(secret(OAUTH_REFRESH_TOKEN), refresh);
    // With rotation off a refresh hands out just an access token, so here the last issued entry is
    // that one.
    EXPECT_EQ(secret(OAUTH_ACCESS_TOKEN), service.issued().back());
    EXPECT_EQ(state->config->copy().auth.expires_at, kNow + 3600);
    EXPECT_EQ(token_requests(), 1u);
}

TEST_F(TokenRefresh, ARejectedRefreshTokenEndsTheSignInAnythingElseKeepsIt) {
    struct Case {
        std::string provider;
        ScriptedReply reply;
        bool fatal;
    };
    const std::vector<Case> cases = {
        {"vurn", {401, ""}, true},
        {"vurn", {500, R"({"error":"invalid_grant"})"}, true},
        {"feishu", {400, "bad"}, true},
        {"vurn", {500, "boom"}, false},
        {"vurn", {200, "not the record"}, false},
        {"feishu", {502, ""}, false},
    };
    for (const auto& c : cases) {
        // A fatal case wipes the sign-in, so each pass makes a new one. It also sets the expiry to
        // kNow + 3600, hence expire_at must follow it.
        sign_in_directly();
        expire_at(kNow - 10);
        state->config->lock()->auth.provider = c.provider;
        forget_events();
        if (c.provider == "feishu") {
            service.script_feishu_refresh(c.reply);
        } else {
            service.script_token(c.reply);
        }
        EXPECT_EQ(call_text("auth_refresh_if_needed"), R"({"ok":null})") << c.reply.body;
        if (c.fatal) {
            EXPECT_FALSE(still_signed_in()) << c.reply.status << " " << c.reply.body;
            EXPECT_EQ(event_names(), std::vector<std::string>{"config:updated"});
        } else {
            EXPECT_TRUE(still_signed_in()) << c.reply.status << " " << c.reply.body;
            // The old expiry is still there, so the sign-in stays due and a later call can try
            // again.
            EXPECT_EQ(state->config->copy().auth.expires_at, kNow - 10);
            EXPECT_TRUE(event_names().empty());
        }
    }
}

TEST(RefreshFailures, AreFatalOnlyWhenTheServiceRejectedTheToken) {
    const std::vector<std::pair<std::string, bool>> cases = {
        {"Auth error: 刷新 token 失败 (400 Bad Request): ", true},
        {"Auth error: 刷新 token 失败 (401 Unauthorized): ", true},
        {"Auth error: 刷新 token 失败 (403 Forbidden): x", true},
        {"Auth error: 刷新 token 失败 (500 Internal Server Error): INVALID_GRANT", true},
        {"Auth error: 刷新 token 失败 (502 Bad Gateway): Invalid Refresh token", true},
        {"Auth error: 刷新 token 失败 (500 Internal Server Error): 无效的刷新令牌", true},
        {"Auth error: 刷新 token 失败 (500 Internal Server Error): later", false},
        {"HTTP error: http://127.0.0.1:1/auth/oauth/token: Couldn't connect to server", false},
        {"HTTP error: error decoding response body: expected value at line 1 column 1", false},
    };
    // The verdict comes from the message text: 400, 401 and 403 are fatal whatever follows, other
    // statuses only with a telling phrase in any letter case. So 500 with INVALID_GRANT is fatal
    // and 500 with "later" is not.
    for (const auto& [message, fatal] : cases) {
        EXPECT_EQ(auth::commands::is_fatal_refresh_failure(message), fatal) << message;
    }
}

TEST_F(TokenRefresh, TwoCallsAtOnceSendOneRefresh) {
    expire_at(kNow);
    // Holds the first reply back so that the calls overlap. Without it one could finish before the
    // other starts, and a single request would prove nothing about simultaneous calls.
    service.set_token_delay(std::chrono::milliseconds(300));
    auto first = std::async(std::launch::async, [&] { return call_text("auth_refresh_if_needed"); });
    auto second = std::async(std::launch::async, [&] { return call_text("auth_refresh_if_needed"); });
    EXPECT_EQ(first.get(), R"({"ok":null})");
    EXPECT_EQ(second.get(), R"({"ok":null})");
    EXPECT_EQ(token_requests(), 1u);
    EXPECT_TRUE(still_signed_in());
}

TEST_F(TokenRefresh, ExpiryArithmeticStopsAtTheLimits) {
    EXPECT_EQ(auth::commands::saturating_add(kMax, 1), kMax);
    EXPECT_EQ(auth::commands::saturating_add(kMin, -1), kMin);
    EXPECT_EQ(auth::commands::saturating_sub(kMin, 1), kMin);
    EXPECT_EQ(auth::commands::saturating_sub(kMax, -1), kMax);
    // Crossing zero is no limit: 5 - 7 gives -2, not 0.
    EXPECT_EQ(auth::commands::saturating_sub(5, 7), -2);

    // A hand-edited expiry far in the past is due; a lifetime past the limit stops there.
    expire_at(kMin);
    service.set_expires_in(kMax);
    EXPECT_EQ(call_text("auth_refresh_if_needed"), R"({"ok":null})");
    EXPECT_EQ(token_requests(), 1u);
    EXPECT_EQ(state->config->copy().auth.expires_at, kMax);
    // kMax is far from due, so no second request goes out. A sum that wrapped round would be
    // negative and would trigger another refresh.
    EXPECT_EQ(call_text("auth_refresh_if_needed"), R"({"ok":null})");
    EXPECT_EQ(token_requests(), 1u);
}

}  // namespace
}  // namespace murmo::test
