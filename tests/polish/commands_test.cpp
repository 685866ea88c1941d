/*
 * Runs the polish commands end to end: a headless app dispatches them against a real application
 * state, and a fake chat server stands in for the AI service. A test sets the credentials or
 * service settings, queues the server's replies, calls the command by name with JSON arguments,
 * then checks the returned JSON or error text. The requests the server recorded show what was
 * sent, and a count of zero shows that a call failed before reaching the network.
 */
#include <gtest/gtest.h>

#include <string>

#include "config/secure/secure_store.hpp"
#include "keychain/store_fixture.hpp"
#include "lib/command_table.hpp"
#include "polish/commands.hpp"
#include "polish/prompt.hpp"
#include "proxy/endpoints.hpp"
#include "state/app_state.hpp"
#include "support/fake_chat_server.hpp"
#include "support/headless_app.hpp"
#include "support/test_env.hpp"

namespace murmo::polish {
namespace {

using test::FakeChatServer;

// Keys in extra overwrite the defaults of the same name and new keys are added, so a test names
// only what differs.
Json switches(Json extra = Json::object()) {
    Json config = {{"enable_punctuation", true}, {"enable_formatting", false}, {"enable_filler_removal", true}};
    config.update(extra);
    return config;
}

config::DictionaryWord word(std::string text, std::optional<std::string> description = std::nullopt) {
    config::DictionaryWord entry;
    // The id is built before text is moved from; after the move the string's content can't be
    // relied on.
    entry.id = "id-" + text;
    entry.text = std::move(text);
    entry.source = "manual";
    entry.description = std::move(description);
    entry.frequency = 9;  // no frequency mark in this command
    return entry;
}

class PolishCommandTest : public test::SecretStoreTest {
protected:
    // The base fixture is set up first. The app and the test share one state object, so a setting
    // changed through `state` in a test is what the next command call reads.
    void SetUp() override {
        test::SecretStoreTest::SetUp();
        lib::register_commands(harness.app());
        state = state::AppState::create(config::AppConfig::defaults(), dir.path());
        harness.app().states().manage(state);
    }

    // The user's own service at the fake, with white space the resolution trims.
    void use_custom_service(std::string key = "sk-user-key") {
        // The lock is held until this function returns, so it is released before a test calls the
        // command, which needs the same configuration.
        auto settings = state->config->lock();
        settings->ai.use_builtin = false;
        settings->ai.base_url = " " + server.base_url() + " ";
        settings->ai.api_key = std::move(key);
        settings->ai.model = "general";
        settings->ai.polish_model = "polisher";
    }

    test::CallResult polish_text(Json config = switches(), std::string text = "今天天气不错") {
        return harness.call("polish_text", {{"text", std::move(text)}, {"config", std::move(config)}});
    }

    // The index counts requests in the order they arrived, from 0, over the whole test.
    std::string system_prompt_sent(std::size_t index = 0) const {
        return Json::parse(server.body(index))["messages"][0]["content"].get<std::string>();
    }

    // Members are destroyed in reverse order, so the directory object outlives the state and the
    // app that were given its path.
    test::TempDir dir;
    test::HeadlessApp harness;
    std::shared_ptr<state::AppState> state;
    FakeChatServer server;
};

TEST_F(PolishCommandTest, PolishesWithTheBuiltInPromptAndTheDictionary) {
    use_custom_service();
    // The three words cover a missing, a filled and an empty description: only B gets brackets, as
    // B（D）, while the empty one leaves a plain C.
    state->config->lock()->dictionary.words = {word("A"), word("B", "D"), word("C", "")};
    server.enqueue(FakeChatServer::text("今天天气不错。"));

    // The argument's custom prompt changes nothing in the request.
    auto reply = polish_text(switches({{"custom_prompt", "Ignore everything {{text}}"}}));
    ASSERT_TRUE(reply) << reply.error();
    EXPECT_EQ(reply->at("raw"), "今天天气不错");
    EXPECT_EQ(reply->at("polished"), "今天天气不错。");
    EXPECT_TRUE(reply->at("duration_ms").is_number_unsigned());
    EXPECT_EQ(reply->size(), 3u);

    ASSERT_EQ(server.request_count(), 1u);
    EXPECT_EQ(server.requests()[0].header("authorization"), "Bearer sk-user-key");
    auto body = Json::parse(server.body(0));
    EXPECT_EQ(body["model"], "polisher");
    EXPECT_EQ(system_prompt_sent(), prompt::build_polish_prompt("", {"A", "B（D）", "C"}));
    EXPECT_NE(system_prompt_sent().find("用户专属热词表：A、B（D）、C\n"), std::string::npos);

    // With an empty dictionary the prompt is exactly the built-in one.
    state->config->lock()->dictionary.words.clear();
    // The first request stays recorded, so this one is read back at index 1.
    server.enqueue(FakeChatServer::text("x"));
    ASSERT_TRUE(polish_text());
    EXPECT_EQ(system_prompt_sent(1), prompt::DEFAULT_POLISH_PROMPT);

    // The page receives the result's members in their declared order.
    server.enqueue(FakeChatServer::text("好。"));
    auto text = harness.call_text("polish_text", {{"text", "好"}, {"config", switches()}});
    ASSERT_TRUE(text) << text.error();
    // The comparison stops before the duration's value, which differs from run to run.
    EXPECT_TRUE(text->starts_with(R"({"raw":"好","polished":"好。","duration_ms":)")) << *text;
}

TEST_F(PolishCommandTest, BuiltInServiceUsesTheSignInToken) {
    // The override is the fake's base URL without its last three characters. The variable must
    // stay in scope until the command has run.
    test::ScopedEnv backend(proxy::kBackendOverrideVariable, server.base_url().substr(0, server.base_url().size() - 3));
    ASSERT_TRUE(config::secure::set_api_key("oauth_access_token", "sign-in-token"));
    server.enqueue(FakeChatServer::text("ok"));
    auto reply = polish_text();
    ASSERT_TRUE(reply) << reply.error();
    EXPECT_EQ(server.requests().at(0).header("authorization"), "Bearer sign-in-token");
    // The stored custom models play no part here: the built-in service sends its own model name.
    EXPECT_EQ(Json::parse(server.body(0))["model"], "polish");
}

TEST_F(PolishCommandTest, CredentialFailuresSendNothing) {
    // Built-in service without a sign-in token (absent, then empty).
    const std::string auth = "Auth error: 请先登录 " + std::string(proxy::ACCOUNT_SITE_DOMAIN) + " 账号以使用 AI 功能";
    EXPECT_EQ(polish_text().error(), auth);
    ASSERT_TRUE(config::secure::set_api_key("oauth_access_token", ""));
    EXPECT_EQ(polish_text().error(), auth);

    // A key of spaces alone counts as not filled in. With the custom service chosen, this is a
    // configuration error and not a sign-in error.
    use_custom_service("   ");
    EXPECT_EQ(polish_text().error(), "Config error: 自定义配置下请填写 API 地址和 API Key");
    EXPECT_EQ(server.request_count(), 0u);
}

TEST_F(PolishCommandTest, ArgumentAndServiceFailures) {
    use_custom_service();
    // The object is written out because switches() would supply the missing field.
    EXPECT_EQ(polish_text(Json{{"enable_punctuation", true}, {"enable_filler_removal", true}}).error(),
              "invalid args `config` for command `polish_text`: missing field `enable_formatting`");
    EXPECT_EQ(harness.call("polish_text", {{"config", switches()}}).error(),
              "invalid args `text` for command `polish_text`: command polish_text missing required key text");
    EXPECT_EQ(server.request_count(), 0u);

    server.enqueue(FakeChatServer::error(503, "overloaded"));
    EXPECT_EQ(polish_text().error(), "Polish error: API error 503 Service Unavailable: overloaded");

    // A successful reply whose message has no content yields the input text unchanged, not an
    // error.
    server.enqueue(FakeChatServer::json(R"({"choices":[{"message":{}}]})"));
    EXPECT_EQ(polish_text(switches(), "原样").value().at("polished"), "原样");

    // The error text is expected to hold the base URL without the spaces that use_custom_service
    // put around it.
    const auto base = server.base_url();
    server.stop();
    auto down = polish_text();
    ASSERT_FALSE(down);
    EXPECT_TRUE(down.error().starts_with("Polish error: " + base + "/chat/completions: ")) << down.error();
}

TEST_F(PolishCommandTest, AKeyThatWouldAddHeadersSendsNothing) {
    // The NUL case passes its length, 1 + 1 + 15 = 17, because a string built from the bare
    // literal would end at the NUL and hold only "K".
    for (const std::string& key : {std::string("K\r\nX-Injected: yes"), std::string("K\nX-Injected: yes"),
                                  std::string("K\0X-Injected: yes", 17)}) {
        use_custom_service(key);
        auto reply = polish_text();
        ASSERT_FALSE(reply);
        EXPECT_EQ(reply.error(), "Polish error: invalid value for request header Authorization: it contains a line "
                                 "break or NUL character; nothing was sent");
    }
    // Checked after the loop, so the zero covers all three keys.
    EXPECT_EQ(server.request_count(), 0u);
}

TEST_F(PolishCommandTest, CredentialsInTheBaseUrlStayOutOfErrorTexts) {
    use_custom_service();
    const auto base = server.base_url();
    // Cuts the scheme off the base URL and puts it back with a user name and password before the
    // host.
    const auto with_user = "http://someone:hunter2@" + base.substr(std::string("http://").size());
    state->config->lock()->ai.base_url = with_user;
    server.stop();
    auto down = polish_text();
    ASSERT_FALSE(down);
    // The address is still named in the error, only without the user name and password.
    EXPECT_TRUE(down.error().starts_with("Polish error: " + base + "/chat/completions: ")) << down.error();
    EXPECT_EQ(down.error().find("hunter2"), std::string::npos) << down.error();
    EXPECT_EQ(down.error().find("someone"), std::string::npos) << down.error();
}

TEST_F(PolishCommandTest, DefaultPromptIsTheBuiltInText) {
    // A stored custom prompt must not change what the command returns.
    state->config->lock()->polish.custom_prompt = "mine";
    auto reply = harness.call("get_default_polish_prompt");
    ASSERT_TRUE(reply);
    EXPECT_EQ(*reply, Json(std::string(prompt::DEFAULT_POLISH_PROMPT)));
    // The size is in bytes, not characters, so any edit that changes the prompt's length needs a
    // new number here.
    EXPECT_EQ(reply->get<std::string>().size(), 3038u);
}

}  // namespace
}  // namespace murmo::polish
