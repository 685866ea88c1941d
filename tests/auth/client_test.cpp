/*
 * Checks the sign-in code at two levels. The first tests call pure helpers that make PKCE values,
 * build authorize URLs and decode token replies, with no network involved. The later ones share a
 * fixture holding a fake account service: a test scripts the next reply, makes the client call
 * against the service's base URL, then inspects either the returned error or the request the
 * service recorded. Scripting has to come before the call it is meant for.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "auth/client.hpp"
#include "auth/feishu.hpp"
#include "auth/pkce.hpp"
#include "auth/types.hpp"
#include "support/fake_account_service.hpp"
#include "support/local_http_server.hpp"

namespace murmo::auth {
namespace {

// True when no character falls outside the unpadded base64url alphabet, so a "=" fails it. Empty
// text passes too, which is why callers check the length separately.
bool url_safe(const std::string& text) {
    return text.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_") ==
           std::string::npos;
}

TEST(Pkce, MatchesTheWorkedExampleAndMakesFreshValues) {
    // RFC 7636, appendix B.
    EXPECT_EQ(pkce::challenge_of("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"),
              "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
    // The bits of these two bytes split into 62, 63 and 60, giving "-", "_" and "8". Standard
    // base64 would give "+/8=", so this covers both substituted characters and the dropped
    // padding.
    EXPECT_EQ(pkce::base64url("\xfb\xff"), "-_8");
    EXPECT_EQ(pkce::base64url("abc"), "YWJj");
    EXPECT_EQ(pkce::base64url("a"), "YQ");

    std::set<std::string> seen;
    for (int i = 0; i < 20; ++i) {
        auto pair = pkce::generate_pkce_pair();
        auto state = pkce::generate_state();
        for (const auto& value : {pair.verifier, pair.challenge, state}) {
            // 32 bytes are 256 bits, which take 43 base64 characters once the padding is left off.
            // A SHA-256 challenge always has that length.
            EXPECT_EQ(value.size(), 43u);
            EXPECT_TRUE(url_safe(value)) << value;
        }
        EXPECT_EQ(pair.challenge, pkce::challenge_of(pair.verifier));
        EXPECT_EQ(pair.method, "S256");
        seen.insert(pair.verifier);
        seen.insert(state);
    }
    // Twenty rounds add a verifier and a state each. Any repeat, even a state equal to a verifier,
    // would leave fewer than 40 entries.
    EXPECT_EQ(seen.size(), 40u);
}

TEST(AuthorizeUrls, EncodeEveryValueAndIgnoreTrailingSlashes) {
    const std::string expected =
        "https://id.example/auth/oauth/authorize?response_type=code&client_id=c%20id&redirect_uri="
        "http%3A%2F%2F127.0.0.1%3A5000%2Fcallback&scope=read&state=s~t.a_te-&code_challenge=ch"
        "&code_challenge_method=S256";
    // Every spelling of the base must give the same URL, with no doubled slash before the path. In
    // the query a space becomes %20, while "~", ".", "_" and "-" stay as they are.
    for (auto base : {"https://id.example", "https://id.example/", "https://id.example///"}) {
        EXPECT_EQ(client::build_authorize_url(base, "c id", "http://127.0.0.1:5000/callback", "read", "s~t.a_te-",
                                              "ch", "S256"),
                  expected);
    }
    for (auto base : {"https://accounts.example", "https://accounts.example/", "https://accounts.example//"}) {
        EXPECT_EQ(feishu::build_feishu_authorize_url(base, "cli_1", "http://127.0.0.1:37841/callback", "st+/="),
                  "https://accounts.example/open-apis/authen/v1/authorize?client_id=cli_1&redirect_uri="
                  "http%3A%2F%2F127.0.0.1%3A37841%2Fcallback&response_type=code&state=st%2B%2F%3D");
    }
    // Encoding works on UTF-8 bytes, not characters: the one Chinese character becomes three
    // escapes.
    EXPECT_EQ(client::urlencoding("你 a"), "%E4%BD%A0%20a");
    EXPECT_EQ(feishu::build_exchange_body("c\"1", "http://127.0.0.1:1/callback"),
              R"({"code":"c\"1","redirect_uri":"http://127.0.0.1:1/callback"})");
}

TEST(TokenReplies, ReadStrictlyWithDefaults) {
    struct Case {
        std::string body;
        std::string error_start;  // empty: reads
        std::optional<std::string> refresh;
    };
    // A null refresh token reads like an absent one and unknown fields are ignored. A fractional
    // lifetime is refused rather than truncated, and a repeated key is an error rather than the
    // last one winning.
    const std::vector<Case> cases = {
        {R"({"access_token":"a","expires_in":60})", "", std::nullopt},
        {R"({"access_token":"a","expires_in":60,"refresh_token":null,"extra":[1]})", "", std::nullopt},
        {R"({"access_token":"a","expires_in":60,"refresh_token":"r"})", "", "r"},
        {R"({"access_token":"a","expires_in":3600.5})", "invalid type: floating point `3600.5`, expected i64", {}},
        {R"({"expires_in":60})", "missing field `access_token`", {}},
        {R"({"access_token":"a","access_token":"b","expires_in":1})", "duplicate field `access_token`", {}},
    };
    for (const auto& c : cases) {
        auto reply = types::decode_token_response(c.body);
        if (!c.error_start.empty()) {
            ASSERT_FALSE(reply) << c.body;
            EXPECT_TRUE(reply.error().starts_with(c.error_start)) << reply.error();
            continue;
        }
        // The streamed error() is evaluated only when the assertion fails, so it is never read
        // from a successful reply.
        ASSERT_TRUE(reply) << c.body << ": " << reply.error();
        EXPECT_EQ(reply->refresh_token, c.refresh);
        // No accepted body above carries a token type or scope, so these are the decoder's
        // defaults.
        EXPECT_EQ(reply->token_type, "Bearer");
        EXPECT_EQ(reply->scope, "");
    }
    auto feishu_config = feishu::decode_login_config(R"({"client_id":"x"})");
    ASSERT_TRUE(feishu_config);
    EXPECT_EQ(feishu_config->accounts_base_url, feishu::default_accounts_base_url());
}

// GoogleTest builds a new fixture for each test, so scripted replies and recorded requests do not
// carry over.
class ServiceRequests : public ::testing::Test {
protected:
    test::FakeAccountService service;
};

TEST_F(ServiceRequests, RefusedRepliesNameTheOperationStatusAndBody) {
    service.script_token({400, ""});
    auto exchanged = client::exchange_code_for_token(service.base_url(), "cid", "code", "http://127.0.0.1:1/cb", "v");
    ASSERT_FALSE(exchanged);
    EXPECT_EQ(exchanged.error().to_string(), "Auth error: 换 token 失败 (400 Bad Request): ");

    // A 200 reply with an unreadable body is reported as an HTTP error, unlike a refused status,
    // which gives an Auth error.
    service.script_token({200, R"({"access_token":"a","expires_in":3600.5})"});
    exchanged = client::exchange_code_for_token(service.base_url(), "cid", "code", "http://127.0.0.1:1/cb", "v");
    ASSERT_FALSE(exchanged);
    EXPECT_TRUE(exchanged.error().to_string().starts_with("HTTP error: error decoding response body: "));

    service.script_userinfo({503, "down"});
    EXPECT_EQ(client::fetch_userinfo(service.base_url() + "/", "t").error().to_string(),
              "Auth error: 拉取用户信息失败 (503 Service Unavailable): down");

    service.script_feishu_exchange({401, ""});
    EXPECT_EQ(feishu::exchange_code_for_murmo_token(service.base_url(), "c", "r").error().to_string(),
              "Auth error: 飞书登录失败 (401 Unauthorized): ");

    // Nobody listens on port 1 of this machine.
    auto unreachable = client::refresh_token("http://127.0.0.1:1", "cid", "r");
    ASSERT_FALSE(unreachable);
    EXPECT_EQ(unreachable.error().kind(), ErrorKind::Http);
}

TEST_F(ServiceRequests, TheFormsCarryTheirFieldsInOrder) {
    service.script_token({200, R"({"access_token":"a","expires_in":1})"});
    // Form encoding differs from the authorize URL: the space in the client id becomes "+", so the
    // literal plus in the code must become %2B to survive.
    ASSERT_TRUE(client::exchange_code_for_token(service.base_url(), "c id", "co+de", "http://127.0.0.1:9/callback",
                                                "ver"));
    service.script_token({200, R"({"access_token":"a","expires_in":1})"});
    ASSERT_TRUE(client::refresh_token(service.base_url() + "//", "cid", "r/1="));
    auto posts = service.requests_to("/auth/oauth/token");
    ASSERT_EQ(posts.size(), 2u);
    EXPECT_EQ(posts[0].body,
              "grant_type=authorization_code&code=co%2Bde&client_id=c+id&redirect_uri=http%3A%2F%2F127.0.0.1%3A9%2F"
              "callback&code_verifier=ver");
    EXPECT_EQ(posts[1].body, "grant_type=refresh_token&refresh_token=r%2F1%3D&client_id=cid");
    EXPECT_EQ(posts[1].headers["content-type"], "application/x-www-form-urlencoded");

    ASSERT_TRUE(client::revoke_token(service.base_url(), "a+b/c=", "cid"));
    auto revokes = service.requests_to("/auth/oauth/revoke");
    ASSERT_EQ(revokes.size(), 1u);
    EXPECT_EQ(revokes[0].method, "POST");
    // The revoke call is a POST, yet its fields travel in the query string.
    EXPECT_EQ(revokes[0].target, "/auth/oauth/revoke?token=a%2Bb%2Fc%3D&client_id=cid");

    // This refresh has no scripted reply, so it presents a token the service itself issued.
    auto tokens = service.issue_tokens();
    ASSERT_TRUE(feishu::refresh_murmo_token(service.base_url(), tokens.refresh_token));
    auto refreshes = service.requests_to("/auth/feishu/refresh");
    ASSERT_EQ(refreshes.size(), 1u);
    // The outer parentheses keep the comma inside the braces from splitting the macro's arguments.
    EXPECT_EQ(refreshes[0].body, (Json{{"refresh_token", tokens.refresh_token}}.dump()));
    EXPECT_EQ(refreshes[0].headers["content-type"], "application/json");
}

// There are three outcomes: an error, success with an empty optional, and success with a
// configuration. A 404 or an empty client id means Feishu is not offered, but a missing client id
// is a decoding error.
TEST_F(ServiceRequests, TheFeishuConfigurationIsNoneUnlessItNamesAClient) {
    struct Case {
        test::ScriptedReply reply;
        bool offered;
        bool fails;
    };
    const std::vector<Case> cases = {
        {{200, R"({"client_id":"cli","accounts_base_url":"https://a.example"})"}, true, false},
        {{404, "not here"}, false, false},
        {{200, R"({"client_id":""})"}, false, false},
        {{200, R"({"accounts_base_url":"https://a.example"})"}, false, true},
    };
    for (const auto& c : cases) {
        service.script_feishu_config(c.reply);
        auto fetched = feishu::fetch_feishu_config(service.base_url() + "/");
        ASSERT_EQ(!fetched, c.fails) << c.reply.body;
        // When the fetch fails there is no optional to look into, so the offered flag of that case
        // is not checked.
        if (fetched) {
            EXPECT_EQ(fetched->has_value(), c.offered) << c.reply.body;
        }
    }
}

}  // namespace
}  // namespace murmo::auth
