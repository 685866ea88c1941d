/*
 * Runs the account sign-in as a command against a fake account service and a fake browser, then
 * looks at the places where a result can be left: keychain, settings, config.json, events, log and
 * sync. A good run goes from the authorize page through the loopback redirect to the token and
 * profile requests, and ends with tokens in the keychain and the user in the settings. The failure
 * tests break one stage each and check that what should not remain is gone. Scripted replies,
 * replacement openers and the exit flag must be in place before the call they are meant for.
 * Derived fixtures alter the settings or the data folder during set-up.
 */
#include <gtest/gtest.h>

#include "auth/loopback.hpp"
#include "config/types/document_io.hpp"
#include "platform/keychain/fake_keychain.hpp"
#include "platform/opener/fake_opener.hpp"
#include "sign_in_fixture.hpp"

namespace murmo::test {
namespace {

using config::secure::OAUTH_ACCESS_TOKEN;
using config::secure::OAUTH_REFRESH_TOKEN;

// The reply is compared as text, so a changed key order, or a null left out, fails the test.
constexpr std::string_view kUserText =
    R"({"sub":"user-42","username":"alice","email":"alice@example.com","nickname":null,"avatarUrl":null})";

class AccountSignIn : public SignInTest {
protected:
    // Looks at the whole event list of the test, so it holds only if no sign-in has succeeded
    // earlier in the same test.
    void expect_nothing_stored() {
        EXPECT_EQ(secret(OAUTH_ACCESS_TOKEN), std::nullopt);
        EXPECT_EQ(secret(OAUTH_REFRESH_TOKEN), std::nullopt);
        EXPECT_EQ(state->config->copy().auth.user, std::nullopt);
        EXPECT_TRUE(event_names().empty());
    }
};

TEST_F(AccountSignIn, TheWholeRoundTripThroughTheBrowser) {
    EXPECT_EQ(call_text("auth_login"), "{\"ok\":" + std::string(kUserText) + "}");

    // The browser was sent to the authorize page with a loopback redirect, followed it and
    // was left with the success page.
    auto opened = opened_urls();
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_TRUE(opened[0].starts_with(service.base_url() + "/auth/oauth/authorize?response_type=code&client_id="));
    // The check stops at the encoded colon because the port after it differs from run to run.
    EXPECT_NE(opened[0].find("&redirect_uri=http%3A%2F%2F127.0.0.1%3A"), std::string::npos);
    // S256 is the PKCE method in which the page address carries a hash of the verifier. The
    // verifier itself is sent later, with the token request.
    EXPECT_TRUE(opened[0].ends_with("&code_challenge_method=S256"));
    EXPECT_EQ(page(1), std::string(auth::loopback::success_page()));

    // The fake accepted the verifier (it answers 400 otherwise) and the bearer token.
    auto tokens = service.requests_to("/auth/oauth/token");
    ASSERT_EQ(tokens.size(), 1u);
    auto form = parse_form(tokens[0].body);
    EXPECT_EQ(form["grant_type"], "authorization_code");
    EXPECT_TRUE(form["redirect_uri"].starts_with("http://127.0.0.1:"));
    // The profile is asked for once; the user in the reply and in the settings comes from that
    // answer.
    ASSERT_EQ(service.requests_to("/auth/oauth/userinfo").size(), 1u);

    auto access = secret(OAUTH_ACCESS_TOKEN);
    auto refresh = secret(OAUTH_REFRESH_TOKEN);
    // Both are dereferenced in the next line, so a missing token has to stop the test here.
    ASSERT_TRUE(access && refresh);
    // The prefixes tell the two tokens apart, so storing them under each other's names would be
    // noticed.
    EXPECT_TRUE(access->starts_with("access-") && refresh->starts_with("refresh-"));
    auto settings = state->config->copy();
    EXPECT_EQ(settings.auth.user, (config::UserSummary{"user-42", "alice", "alice@example.com", {}, {}}));
    EXPECT_EQ(settings.auth.expires_at, kNow + 3600);
    EXPECT_EQ(settings.auth.provider, "vurn");
    // Read back from disk: the settings in memory and those in the file must agree, or the sign-in
    // would be lost at the next start.
    auto saved = config::parse_app_config(read_file(data.path() / "config.json"));
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->auth, settings.auth);
    EXPECT_EQ(event_names(), std::vector<std::string>{"config:updated"});
    EXPECT_EQ(sync_count(), 0u);  // cloud sync is off
    expect_log_free_of_secrets();
    // Shows that the sign-in did write to the log, so the search for secrets above was not passed
    // by an empty one.
    EXPECT_NE(log_text().find("code_suffix="), std::string::npos);
}

TEST_F(AccountSignIn, AForgedRedirectFailsAndTheBrowserSaysSo) {
    service.redirect_next_with_wrong_state();
    EXPECT_EQ(call_text("auth_login"), R"({"err":"Auth error: state 校验失败（CSRF 防护）。请重试登录。"})");
    EXPECT_EQ(page(1), std::string(auth::loopback::failure_page()));
    // The state is checked before the code is used, so a forged redirect never leads to a token
    // request.
    EXPECT_TRUE(service.requests_to("/auth/oauth/token").empty());
    expect_nothing_stored();
}

TEST_F(AccountSignIn, RepliesThatCannotFinishASignInStoreNothing) {
    // prefix_only is for errors whose tail is not pinned here, so only the start is compared.
    struct Case {
        ScriptedReply reply;
        std::string error;
        bool prefix_only = false;
    };
    // A refresh token that is missing, null or empty is refused with the same text. The 400 has an
    // empty body, so its message ends after the colon. In the last case 3600.5 is not a whole
    // number of seconds, and the reply is rejected as unreadable although both tokens are present.
    const std::vector<Case> cases = {
        {{200, R"({"access_token":"a1","expires_in":60})"}, "服务端未返回 refresh_token，无法完成登录"},
        {{200, R"({"access_token":"a1","expires_in":60,"refresh_token":null})"}, "服务端未返回 refresh_token，无法完成登录"},
        {{200, R"({"access_token":"a1","expires_in":60,"refresh_token":""})"}, "服务端未返回 refresh_token，无法完成登录"},
        {{400, ""}, "Auth error: 换 token 失败 (400 Bad Request): "},
        {{200, R"({"access_token":"a1","expires_in":3600.5,"refresh_token":"r"})"}, "HTTP error: ", true},
    };
    for (const auto& c : cases) {
        service.script_token(c.reply);
        // The scripted replies hand out a token the profile endpoint does not know.
        service.script_userinfo({200, R"({"sub":"s","username":"u","email":"e"})"});
        auto reply = call("auth_login");
        ASSERT_FALSE(reply) << c.reply.body;
        if (c.prefix_only) {
            EXPECT_TRUE(reply.error().starts_with(c.error)) << reply.error();
        } else {
            EXPECT_EQ(reply.error(), c.error);
        }
        // Checked within the loop, so a case that leaves something behind is caught before the
        // next one runs.
        expect_nothing_stored();
    }
}

// An empty client_id is what counts as not registered.
class UnregisteredClient : public AccountSignIn {
    void configure(config::AppConfig& settings) override { settings.auth.client_id.clear(); }
};

TEST_F(UnregisteredClient, FailsBeforeAnyListenerOrBrowser) {
    auto opener = std::make_shared<platform::opener::FakeOpener>();
    platform::opener::install(opener);
    EXPECT_EQ(call_text("auth_login"), R"({"err":"尚未注册客户端，请先在「账号」页面备案预授权密钥。"})");
    EXPECT_TRUE(opener->calls().empty());
    // No request and no opened page together show that the registration check comes first.
    EXPECT_TRUE(service.requests().empty());
}

TEST_F(AccountSignIn, OnlyWebAddressesWithAHostReachTheOpener) {
    auto opener = std::make_shared<platform::opener::FakeOpener>();
    platform::opener::install(opener);
    for (std::string server : {"file:///etc/passwd", "-x", "javascript:alert(1)", "http://", "https://@/", "http:///p",
                               "http://a b"}) {
        state->config->lock()->auth.server_url = server;
        auto reply = call("auth_login");
        ASSERT_FALSE(reply) << server;
        EXPECT_TRUE(reply.error().starts_with("无法打开浏览器: ")) << server << ": " << reply.error();
    }
    EXPECT_TRUE(opener->calls().empty());
    EXPECT_TRUE(opened_urls().empty());
}

TEST_F(AccountSignIn, TheOpenCommandIsTriedWhenTheBrowserCallCannotStart) {
    auto opener = std::make_shared<platform::opener::FakeOpener>();
    // ENOENT is 2 on Linux, which is the "os error 2" in the reply. Both ways have to fail for the
    // sign-in to report it.
    opener->fail_browser_call(ENOENT);
    opener->fail_open_command(ENOENT);
    platform::opener::install(opener);
    EXPECT_EQ(call_text("auth_login"), R"x({"err":"无法打开浏览器: No such file or directory (os error 2)"})x");
    auto calls = opener->calls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_FALSE(calls[0].open_command);
    EXPECT_TRUE(calls[1].open_command);
    // The second attempt must use the same address: it carries the state and the challenge that
    // this sign-in is waiting on.
    EXPECT_EQ(calls[0].url, calls[1].url);

    // The real browser call on a PATH without xdg-open.
    platform::opener::install(nullptr);
    ScopedEnv empty_path("PATH", browser.path().string());
    // Called on the opener directly, so the detail comes without the sign-in's own prefix.
    auto missing = platform::opener::current()->open_in_default_browser("https://example.invalid/");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().detail(), "No such file or directory (os error 2)");
}

TEST_F(AccountSignIn, AfterExitIsRequestedASignInEndsAtOnce) {
    // Set before the call, so this covers a sign-in that starts after exit was requested, not one
    // already waiting.
    auth::AUTH_LOGIN_CANCEL_ON_EXIT.store(true);
    EXPECT_EQ(call_text("auth_login"), R"({"err":"Auth error: 登录已取消"})");
    expect_nothing_stored();
}

TEST_F(AccountSignIn, AKeychainThatRefusesTheWriteKeepsNeitherToken) {
    // Refused silently and then with interaction.
    fake->script(platform::keychain::Operation::Add, platform::keychain::status::kNotAvailable);
    // One refusal for each attempt. With a single one scripted, the second attempt would succeed
    // and the sign-in with it.
    fake->script(platform::keychain::Operation::Add, platform::keychain::status::kNotAvailable);
    auto reply = call("auth_login");
    ASSERT_FALSE(reply);
    EXPECT_EQ(reply.error(),
              "无法保存登录凭据到钥匙串，请允许访问后重试；若已拒绝，请到「系统设置 → 隐私与安全性」检查钥匙串授权: "
              "Config error: Keychain error: OSStatus -25291 (no Secret Service is reachable)");
    expect_nothing_stored();
}

class UnsavableSettings : public AccountSignIn {
protected:
    void SetUp() override {
        AccountSignIn::SetUp();
        // The data folder is a file now: the settings cannot be written.
        std::filesystem::remove_all(data.path());
        // The folder has to be gone first, since a file cannot be created under the name of an
        // existing folder. The base set-up has already run, so it still had a usable one.
        write_file(data.path(), "not a folder");
    }
    void TearDown() override {
        // The folder is put back before the base tear-down, so that clean-up finds what set-up had
        // made.
        std::filesystem::remove(data.path());
        std::filesystem::create_directories(data.path());
        AccountSignIn::TearDown();
    }
};

// The tokens are in the keychain before the settings are written, so a failed write has to take
// them out again. Otherwise secrets would remain for a sign-in that was reported as failed.
TEST_F(UnsavableSettings, TheTokensAreRemovedAgain) {
    auto reply = call("auth_login");
    ASSERT_FALSE(reply);
    EXPECT_TRUE(reply.error().starts_with("IO error: ")) << reply.error();
    EXPECT_EQ(secret(OAUTH_ACCESS_TOKEN), std::nullopt);
    EXPECT_EQ(secret(OAUTH_REFRESH_TOKEN), std::nullopt);
    EXPECT_TRUE(event_names().empty());
}

class SyncOn : public AccountSignIn {
    void configure(config::AppConfig& settings) override { settings.general.cloud_sync_enabled = true; }
};

TEST_F(SyncOn, ASignInStartsOneSyncAgainstTheBuiltInBackend) {
    ASSERT_TRUE(call("auth_login"));
    ASSERT_EQ(sync_count(), 1u);
    // The recorded lists are shared with the code that starts a sync, so they are read under its
    // mutex.
    std::lock_guard lock(sync_mutex);
    EXPECT_EQ(sync_backends[0], service.base_url());
    // The sync was handed settings that already hold the new expiry, so it started after the
    // sign-in was stored and not before.
    EXPECT_EQ(sync_settings[0].auth.expires_at, kNow + 3600);
}

}  // namespace
}  // namespace murmo::test
