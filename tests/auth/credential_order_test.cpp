// Credentials under concurrency: every write of a credential takes its place in one order,
// so the change the user asked for last is what the keychain and the settings hold; a
// sign-out is final against a refresh still under way; and nothing that leaves the
// credentials alone waits for the keychain (an unlock prompt nobody answers yet).

#include <gtest/gtest.h>

#include <future>
#include <string>

#include "auth/client.hpp"
#include "data_collector/types.hpp"
#include "platform/keychain/fake_keychain.hpp"
#include "session/types.hpp"
#include "sign_in_fixture.hpp"
#include "support/eventually.hpp"

namespace murmo::test {
namespace {

using namespace std::chrono_literals;
using config::secure::OAUTH_ACCESS_TOKEN;
using config::secure::OAUTH_REFRESH_TOKEN;
namespace kc = platform::keychain;

// The update every race is run against: another provider and its key.
const Json kProviderAndKey = {{"ai", {{"provider", "p1"}, {"apiKey", "K1"}}}};

class CredentialOrder : public SignInTest {
protected:
    void SetUp() override {
        SignInTest::SetUp();
        ASSERT_TRUE(update({{"ai", {{"provider", "openai"}, {"apiKey", "K0"}}}}));
        sign_in_directly();
        forget_events();
    }
    void TearDown() override {
        fake->release_calls();
        service.release_refreshes();
        SignInTest::TearDown();
    }

    CallResult update(const Json& patch) { return harness.call("update_config", {{"partial", patch}}); }
    std::future<CallResult> later(std::function<CallResult()> call) { return std::async(std::launch::async, std::move(call)); }
    // Bounded: a call that is still waiting after this long waits for something it must not.
    static bool answered(std::future<CallResult>& pending, std::chrono::seconds limit = 20s) {
        return pending.wait_for(limit) == std::future_status::ready;
    }
    std::optional<std::string> kept(const std::string& name) {
        auto item = fake->item(SecretStoreTest::item());
        if (!item) return std::nullopt;
        auto map = Json::parse(*item);
        if (!map.contains(name)) return std::nullopt;
        return map[name].get<std::string>();
    }
    void expire_now() { state->config->lock()->auth.expires_at = kNow; }
    Json status() { return harness.call("auth_get_status").value(); }
};

enum class Actor { Refresh, SignIn, Stop, Append, PlainUpdate, PageEcho, GetConfig, AuthStatus };

struct Race {
    const char* name;
    Actor actor;
    // The actor reaches the keychain before the update does (only actors that write it).
    bool actor_first;
};

void PrintTo(const Race& race, std::ostream* out) { *out << race.name; }

class RaceWithAProviderAndKeyUpdate : public CredentialOrder, public ::testing::WithParamInterface<Race> {
protected:
    bool writes_keychain() const { return GetParam().actor == Actor::Refresh || GetParam().actor == Actor::SignIn; }

    void arrange() {
        switch (GetParam().actor) {
            case Actor::Refresh: expire_now(); break;
            case Actor::Stop: {
                {
                    auto live = state->config->lock();
                    live->polish.enabled = false;
                    live->dictionary.words = {{"w1", "你好", "manual", std::nullopt, 0}};
                }
                state->last_session_id->set("session-1");
                state->transcript->set("你好");
                state->pipeline_ready->send(true);
                state->recording_started_at->set(std::chrono::steady_clock::now());
                state->session_state->set(session::SessionState::Recording);
                break;
            }
            default: break;
        }
    }

    CallResult act() {
        switch (GetParam().actor) {
            case Actor::Refresh: return harness.call("auth_refresh_if_needed");
            case Actor::SignIn: return harness.call("auth_login");
            case Actor::Stop: return harness.call("stop_session");
            case Actor::Append:
                return harness.call("append_history_record",
                                    {{"record", {{"id", "r1"}, {"createdAt", "t"}, {"rawText", "ab"}, {"injectedText", "ab"}}}},
                                    "floating");
            case Actor::PlainUpdate: return update({{"general", {{"language", "en-US"}}}});
            // The settings page sends the whole section as it shows it while the update waits.
            case Actor::PageEcho: return update({{"ai", harness.call("get_config").value()["ai"]}});
            case Actor::GetConfig: return harness.call("get_config");
            case Actor::AuthStatus: return harness.call("auth_get_status");
        }
        return std::unexpected("no actor");
    }

    // The actor's own answer and what it left.
    void check(const CallResult& reply) {
        ASSERT_TRUE(reply) << reply.error();
        auto settings = state->config->copy();
        switch (GetParam().actor) {
            case Actor::Refresh: {
                EXPECT_EQ(*reply, Json(nullptr));
                auto issued = service.issued();
                EXPECT_EQ(kept(std::string(OAUTH_ACCESS_TOKEN)), issued[issued.size() - 2]);
                EXPECT_EQ(kept(std::string(OAUTH_REFRESH_TOKEN)), issued.back());
                EXPECT_EQ(settings.auth.expires_at, kNow + 3600);
                break;
            }
            case Actor::SignIn: {
                EXPECT_EQ((*reply)["username"], "alice");
                auto issued = service.issued();
                EXPECT_EQ(kept(std::string(OAUTH_REFRESH_TOKEN)), issued.back());
                EXPECT_TRUE(settings.auth.user);
                break;
            }
            case Actor::Stop: {
                EXPECT_EQ(*reply, Json("你好"));
                EXPECT_EQ(settings.dictionary.words.at(0).frequency, 1u);
                auto records = state->data_dir->read_all_sessions();
                ASSERT_TRUE(records);
                ASSERT_EQ(records->size(), 1u);
                EXPECT_EQ(records->at(0).id, "session-1");
                break;
            }
            case Actor::Append:
                EXPECT_EQ(*reply, Json(nullptr));
                EXPECT_EQ(settings.history.records.at(0).id, "r1");
                break;
            case Actor::PlainUpdate:
                EXPECT_EQ((*reply)["general"]["language"], "en-US");
                EXPECT_EQ(settings.general.language, "en-US");
                break;
            case Actor::PageEcho: EXPECT_EQ((*reply)["ai"]["provider"], "p1"); break;
            case Actor::GetConfig: EXPECT_EQ((*reply)["ai"]["provider"], "p1"); break;
            case Actor::AuthStatus: EXPECT_EQ((*reply)["isLoggedIn"], true); break;
        }
    }
};

TEST_P(RaceWithAProviderAndKeyUpdate, TheUpdatesKeyWinsAndEachCommandAnswersForItself) {
    arrange();
    fake->hold_calls();
    std::future<CallResult> update_answer, actor_answer;
    if (GetParam().actor_first) {
        actor_answer = later([this] { return act(); });
        ASSERT_TRUE(eventually([&] { return fake->waiting_calls() == 1; }, 30s));
        update_answer = later([this] { return update(kProviderAndKey); });
        // The update has taken its turn once its file is written.
        ASSERT_TRUE(eventually([&] { return state->config->copy().ai.provider == "p1"; }, 30s));
    } else {
        update_answer = later([this] { return update(kProviderAndKey); });
        ASSERT_TRUE(eventually([&] { return fake->waiting_calls() == 1; }, 30s));
        actor_answer = later([this] { return act(); });
        if (!writes_keychain()) {
            // It answers while the keychain still waits for the user.
            ASSERT_TRUE(answered(actor_answer)) << "it waited for the keychain";
            EXPECT_FALSE(answered(update_answer, 0s));
        }
    }
    fake->release_calls();
    ASSERT_TRUE(answered(update_answer));
    ASSERT_TRUE(answered(actor_answer));

    auto reply = update_answer.get();
    ASSERT_TRUE(reply) << reply.error();
    EXPECT_EQ((*reply)["ai"]["provider"], "p1");
    EXPECT_EQ((*reply)["ai"]["apiKey"], "K1");
    EXPECT_EQ(state->config->copy().ai.api_key, "K1");
    EXPECT_EQ(kept("p1"), "K1");
    check(actor_answer.get());
}

INSTANTIATE_TEST_SUITE_P(
    Actors, RaceWithAProviderAndKeyUpdate,
    ::testing::Values(Race{"RefreshAfter", Actor::Refresh, false}, Race{"RefreshFirst", Actor::Refresh, true},
                      Race{"SignInAfter", Actor::SignIn, false}, Race{"SignInFirst", Actor::SignIn, true},
                      Race{"StopsFrequencySave", Actor::Stop, false}, Race{"Append", Actor::Append, false},
                      Race{"UpdateWithoutKeys", Actor::PlainUpdate, false},
                      Race{"PageSendsTheSectionItShows", Actor::PageEcho, false},
                      Race{"GetConfig", Actor::GetConfig, false}, Race{"AuthStatus", Actor::AuthStatus, false}),
    [](const auto& info) { return std::string(info.param.name); });

// The user goes back to the former provider while the keychain still waits on the update
// that left it: the key the settings then show for that provider is the one its keychain
// entry holds, never the other provider's key the waiting update settles afterwards.
TEST_F(CredentialOrder, ASwitchBackWhileAnUpdateWaitsKeepsEachProvidersOwnKey) {
    fake->hold_calls();
    auto first = later([this] { return update(kProviderAndKey); });
    ASSERT_TRUE(eventually([&] { return fake->waiting_calls() == 1; }, 30s));
    auto back = later([this] { return update({{"ai", {{"provider", "openai"}}}}); });
    ASSERT_TRUE(answered(back)) << "it waited for the keychain";
    fake->release_calls();
    ASSERT_TRUE(answered(first));

    ASSERT_TRUE(first.get());
    auto reply = back.get();
    ASSERT_TRUE(reply) << reply.error();
    EXPECT_EQ((*reply)["ai"]["provider"], "openai");
    const auto settings = state->config->copy();
    EXPECT_EQ(settings.ai.provider, "openai");
    EXPECT_EQ(kept("p1"), "K1");
    // What the settings show is what a restart reads back.
    EXPECT_EQ(settings.ai.api_key, kept("openai").value_or(""));
}

// A key asked for one provider is kept for it, and its update answers so, even when the user
// has moved on to a further provider while the keychain still waited.
TEST_F(CredentialOrder, AKeyForOneProviderIsKeptWhenTheUserMovesOnToAnother) {
    fake->hold_calls();
    // An earlier change holds the keychain, so the key's update waits for its turn.
    auto earlier = later([this] { return update({{"volcAsr", {{"accessToken", "T1"}}}}); });
    ASSERT_TRUE(eventually([&] { return fake->waiting_calls() == 1; }, 30s));
    auto first = later([this] { return update(kProviderAndKey); });
    ASSERT_TRUE(eventually([&] { return state->config->copy().ai.provider == "p1"; }, 30s));
    auto next = later([this] { return update({{"ai", {{"provider", "p2"}}}}); });
    ASSERT_TRUE(eventually([&] { return state->config->copy().ai.provider == "p2"; }, 30s));
    fake->release_calls();
    ASSERT_TRUE(answered(first));
    ASSERT_TRUE(answered(next));
    ASSERT_TRUE(answered(earlier));

    ASSERT_TRUE(earlier.get());
    auto reply = first.get();
    ASSERT_TRUE(reply) << reply.error();
    ASSERT_TRUE(next.get());
    EXPECT_EQ(kept("p1"), "K1");
    const auto settings = state->config->copy();
    EXPECT_EQ(settings.ai.provider, "p2");
    EXPECT_EQ(settings.ai.api_key, kept("p2").value_or(""));
}

struct LateRefresh {
    const char* name;
    const char* provider;
    bool signed_in_again;
};

void PrintTo(const LateRefresh& late, std::ostream* out) { *out << late.name; }

class ARefreshThatEndsLate : public CredentialOrder, public ::testing::WithParamInterface<LateRefresh> {};

// The service answers the refresh only after the user has signed out (and in again, as
// somebody else): the refresh's tokens are dropped, and nothing of the ended sign-in returns.
TEST_P(ARefreshThatEndsLate, LeavesNoTraceOfTheEndedSignIn) {
    const bool feishu = std::string_view(GetParam().provider) == "feishu";
    state->config->lock()->auth.provider = GetParam().provider;
    expire_now();
    service.hold_refreshes();
    auto refresh = later([this] { return harness.call("auth_refresh_if_needed"); });
    ASSERT_TRUE(eventually([&] { return service.waiting_refreshes() == 1; }, 30s));

    ASSERT_EQ(call_text("auth_logout"), R"({"ok":null})");
    std::optional<std::string> access, refresh_token;
    if (GetParam().signed_in_again) {
        service.script_userinfo({200, R"({"sub":"user-7","username":"bob","email":"bob@example.com"})"});
        ASSERT_TRUE(call("auth_login"));
        access = kept(std::string(OAUTH_ACCESS_TOKEN));
        refresh_token = kept(std::string(OAUTH_REFRESH_TOKEN));
        ASSERT_TRUE(access && refresh_token);
    }
    const auto settings_before = state->config->copy();
    const auto revokes_before = service.requests_to("/auth/oauth/revoke").size();
    forget_events();
    service.release_refreshes();
    ASSERT_TRUE(answered(refresh));
    EXPECT_EQ(refresh.get(), Json(nullptr));

    // The keychain and the settings are as the sign-out (and the sign-in) left them.
    EXPECT_EQ(kept(std::string(OAUTH_ACCESS_TOKEN)), access);
    EXPECT_EQ(kept(std::string(OAUTH_REFRESH_TOKEN)), refresh_token);
    EXPECT_EQ(state->config->copy(), settings_before);
    EXPECT_TRUE(event_names().empty());
    auto shown = status();
    EXPECT_EQ(shown["isLoggedIn"], GetParam().signed_in_again);
    if (GetParam().signed_in_again) {
        EXPECT_EQ(shown["user"]["username"], "bob");
    } else {
        EXPECT_TRUE(shown["user"].is_null());
        EXPECT_TRUE(shown["expiresAt"].is_null());
    }
    // The dropped access token is revoked where the service allows it (not for Feishu).
    auto revokes = service.requests_to("/auth/oauth/revoke");
    ASSERT_EQ(revokes.size() - revokes_before, feishu ? 0u : 1u);
    if (!feishu) {
        auto issued = service.issued();
        const auto& minted = issued[issued.size() - 2];  // the refresh's access token, then its refresh token
        EXPECT_NE(revokes.back().target.find("token=" + auth::client::urlencoding(minted)), std::string::npos);
    }
}

INSTANTIATE_TEST_SUITE_P(Routes, ARefreshThatEndsLate,
                         ::testing::Values(LateRefresh{"AccountSignOut", "vurn", false},
                                           LateRefresh{"AccountSignOutAndIn", "vurn", true},
                                           LateRefresh{"FeishuSignOut", "feishu", false},
                                           LateRefresh{"FeishuSignOutAndIn", "feishu", true}),
                         [](const auto& info) { return std::string(info.param.name); });

// A keychain that refuses to remove the tokens (its unlock prompt dismissed): the sign-out
// fails with the keychain's text, nothing is revoked, and the user stays signed in.
TEST_F(CredentialOrder, ASignOutTheKeychainRefusesKeepsTheSignIn) {
    struct Case {
        const char* name;
        std::function<std::string()> sign_out;
        std::string answer;
    };
    const std::vector<Case> cases = {
        {"auth_logout", [this] { return call_text("auth_logout"); }, R"({"err":"Config error: Keychain 访问已取消"})"},
        // A refresh the service rejects clears the sign-in the same way.
        {"refresh rejected", [this] {
             expire_now();
             service.script_token({401, ""});
             return call_text("auth_refresh_if_needed");
         },
         R"({"err":"Config error: Keychain 访问已取消"})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto revokes = service.requests_to("/auth/oauth/revoke").size();
        // The settings' own key keeps the item: removing the tokens rewrites it, and the
        // locked keychain's prompt is dismissed.
        fake->script(kc::Operation::Update, kc::status::kInteractionNotAllowed);
        fake->script(kc::Operation::Update, kc::status::kUserCanceled);
        forget_events();
        EXPECT_EQ(c.sign_out(), c.answer);
        EXPECT_EQ(service.requests_to("/auth/oauth/revoke").size(), revokes);
        EXPECT_TRUE(event_names().empty());
        auto shown = status();
        EXPECT_EQ(shown["isLoggedIn"], true);
        EXPECT_EQ(shown["user"]["username"], "alice");
        EXPECT_TRUE(kept(std::string(OAUTH_REFRESH_TOKEN)));
    }
    // Once the keychain lets it, the sign-out goes through.
    EXPECT_EQ(call_text("auth_logout"), R"({"ok":null})");
    EXPECT_EQ(status()["isLoggedIn"], false);
}

}  // namespace
}  // namespace murmo::test
