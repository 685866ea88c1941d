// The Feishu sign-in binds the fixed callback ports; these tests hold a lock in the test
// run, but another program on the machine may still hold a port. Where the sign-in's own
// rule (move on past an occupied port) covers that, the tests accept any candidate.

#include <gtest/gtest.h>

#include <algorithm>

#include "../sign_in_fixture.hpp"
#include "auth/feishu.hpp"
#include "auth/loopback.hpp"
#include "platform/opener/fake_opener.hpp"

namespace murmo::test {
namespace {

using config::secure::OAUTH_ACCESS_TOKEN;
using config::secure::OAUTH_REFRESH_TOKEN;

// Compared byte for byte with the reply, so the key order and the explicit nulls count as much as
// the values.
constexpr std::string_view kUserText =
    R"({"sub":"user-42","username":"alice","email":"alice@example.com","nickname":null,"avatarUrl":null})";

std::uint16_t port_of_redirect(std::string_view redirect_uri) {
    auto start = redirect_uri.rfind(':') + 1;
    return static_cast<std::uint16_t>(std::stoi(std::string(redirect_uri.substr(start))));
}

class FeishuSignIn : public SignInTest {
protected:
    // Signs in and checks the redirect address is the same in the page address and the
    // exchange; returns the port it used.
    std::uint16_t sign_in_and_check() {
        auto reply = call_text("auth_login_feishu");
        // This text means that no candidate could be bound. Returning here keeps the checks below
        // from adding failures that say nothing new.
        if (reply.find("所有飞书回调候选端口") != std::string::npos) {
            ADD_FAILURE() << "every Feishu callback port is taken on this machine: " << reply;
            return 0;
        }
        EXPECT_EQ(reply, "{\"ok\":" + std::string(kUserText) + "}");
        auto exchanges = service.requests_to("/auth/feishu");
        auto opened = opened_urls();
        // Both lists are indexed at 0 below. ASSERT_* needs a function that returns void, so the
        // failure is added by hand and followed by a return.
        if (exchanges.size() != 1 || opened.size() != 1) {
            ADD_FAILURE() << "expected one exchange and one opened page";
            return 0;
        }
        auto redirect = Json::parse(exchanges[0].body)["redirect_uri"].get<std::string>();
        EXPECT_TRUE(redirect.starts_with("http://127.0.0.1:") && redirect.ends_with("/callback")) << redirect;
        const auto port = port_of_redirect(redirect.substr(0, redirect.size() - std::string("/callback").size()));
        // The exchange body holds the redirect as plain text while the page address holds it
        // percent-encoded, so it is encoded before the two are compared. The prefix ends at
        // "state=" because the value after it is not fixed.
        EXPECT_TRUE(opened[0].starts_with(service.feishu_accounts_url() +
                                          "/open-apis/authen/v1/authorize?client_id=cli_fake_feishu&redirect_uri=" +
                                          auth::feishu::urlencoding(redirect) + "&response_type=code&state="))
            << opened[0];
        return port;
    }
};

TEST_F(FeishuSignIn, SignsInThroughTheBackendOnAFixedPort) {
    const auto port = sign_in_and_check();
    EXPECT_TRUE(std::ranges::find(auth::feishu::kCallbackPorts, port) != std::end(auth::feishu::kCallbackPorts));
    EXPECT_EQ(page(1), std::string(auth::loopback::success_page()));
    auto settings = state->config->copy();
    EXPECT_EQ(settings.auth.provider, "feishu");
    // The expiry is stored as a point in time: the test clock's kNow plus a token lifetime of 3600
    // seconds.
    EXPECT_EQ(settings.auth.expires_at, kNow + 3600);
    EXPECT_EQ(settings.auth.user, (config::UserSummary{"user-42", "alice", "alice@example.com", {}, {}}));
    EXPECT_TRUE(secret(OAUTH_ACCESS_TOKEN) && secret(OAUTH_REFRESH_TOKEN));
    EXPECT_EQ(event_names(), std::vector<std::string>{"config:updated"});
    // Cloud sync is off in this fixture, so a sign-in must not start one.
    EXPECT_EQ(sync_count(), 0u);
    expect_log_free_of_secrets();
    // The account service is not involved.
    EXPECT_TRUE(service.requests_to("/auth/oauth/token").empty());
}

TEST_F(FeishuSignIn, AnOccupiedFirstPortMovesToTheNext) {
    // Held here, or already by another program: occupied either way.
    auto held = auth::loopback::bind_listener(auth::feishu::kCallbackPorts[0]);
    // The listener in `held` is still in scope here, which keeps the first port taken for the
    // whole sign-in.
    const auto port = sign_in_and_check();
    // The second candidate may be in use by another program too, in which case the sign-in goes on
    // to the third.
    EXPECT_TRUE(port == auth::feishu::kCallbackPorts[1] || port == auth::feishu::kCallbackPorts[2]) << port;
    // The skipped port has to be named in the log. The number is that of the first candidate and
    // must change along with it.
    EXPECT_NE(log_text().find("loopback: callback listener failed port=37841"), std::string::npos);
}

TEST_F(FeishuSignIn, ABackendWithoutFeishuIsSaidSoBeforeAnythingStarts) {
    auto opener = std::make_shared<platform::opener::FakeOpener>();
    platform::opener::install(opener);
    // Each scripted reply serves one request. The first 404 answers the availability question and
    // the second the sign-in, which asks for the configuration itself; the third call then gets
    // the fake's usual answer and reports true.
    service.script_feishu_config({404, "no"});
    service.script_feishu_config({404, "no"});
    EXPECT_EQ(call_text("auth_feishu_available"), R"({"ok":false})");
    EXPECT_EQ(call_text("auth_login_feishu"), R"({"err":"服务端未开通飞书登录（FEISHU_CLIENT_ID 未配置）"})");
    EXPECT_EQ(call_text("auth_feishu_available"), R"({"ok":true})");
    EXPECT_TRUE(opener->calls().empty());
    // A 404 is a proper answer meaning "not offered", so it is not logged as a failed probe. The
    // unreachable backend below gives the same false, but with a log line.
    EXPECT_EQ(log_text().find("probe failed"), std::string::npos);

    ScopedEnv unreachable("MURMO_BACKEND_URL", "http://127.0.0.1:1");
    // Nothing is expected to listen on port 1, so the request itself fails. The command still
    // answers ok with false instead of passing the error on.
    EXPECT_EQ(call_text("auth_feishu_available"), R"({"ok":false})");
    EXPECT_NE(log_text().find("auth_feishu_available: probe failed, treating as unavailable: HTTP error: "),
              std::string::npos);
}

TEST_F(FeishuSignIn, OnlyAnHttpsAccountsSiteReachesTheBrowser) {
    auto opener = std::make_shared<platform::opener::FakeOpener>();
    platform::opener::install(opener);
    for (std::string site : {"http://accounts.example", "file:///tmp", "ftp://accounts.example"}) {
        // Scripted again on each pass, since a sign-in uses up one configuration reply. The page
        // address is built from this accounts_base_url, which is how the bad scheme gets as far as
        // the check before the opener.
        service.script_feishu_config({200, Json{{"client_id", "cli_fake_feishu"}, {"accounts_base_url", site}}.dump()});
        auto reply = call("auth_login_feishu");
        ASSERT_FALSE(reply);
        EXPECT_TRUE(reply.error().starts_with("无法打开浏览器: ")) << site << ": " << reply.error();
    }
    EXPECT_TRUE(opener->calls().empty());
    // An https site is handed over (the fake opener does not follow it; exit ends the wait).
    service.script_feishu_config({200, R"({"client_id":"cli_fake_feishu"})"});
    // Set before the call, so the wait for the redirect ends as soon as it begins. Without it the
    // call would sit until its deadline, as no browser follows the page.
    auth::AUTH_LOGIN_CANCEL_ON_EXIT.store(true);
    EXPECT_EQ(call_text("auth_login_feishu"), R"({"err":"Auth error: 登录已取消"})");
    ASSERT_EQ(opener->calls().size(), 1u);
    // The last scripted reply has no accounts_base_url, so the page address falls back to the
    // default site.
    EXPECT_TRUE(opener->calls()[0].url.starts_with(auth::feishu::default_accounts_base_url() + "/open-apis/"));
}

TEST_F(FeishuSignIn, ARefusedExchangeStoresNothing) {
    service.script_feishu_exchange({401, ""});
    // The text is built from the status and then the response body. The body is empty here, so the
    // message ends right after the colon and space.
    EXPECT_EQ(call_text("auth_login_feishu"), R"({"err":"Auth error: 飞书登录失败 (401 Unauthorized): "})");
    EXPECT_EQ(secret(OAUTH_ACCESS_TOKEN), std::nullopt);
    EXPECT_EQ(state->config->copy().auth.user, std::nullopt);
    EXPECT_TRUE(event_names().empty());
}

}  // namespace
}  // namespace murmo::test
