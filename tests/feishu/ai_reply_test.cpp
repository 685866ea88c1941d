/*
 * Checks how chat messages become a reply draft. The first tests call the pure steps: picking and
 * labelling the conversation lines, wording the contact hint and the prompt. The fixture's tests
 * then run the feishu_generate_reply command in a headless app against a fake chat server that
 * records each request. They share one AppState with the command, so settings changed between
 * calls take effect, and an answer has to be queued or set as fallback before the call that needs
 * it.
 */
#include <gtest/gtest.h>

#include "config/secure/secure_store.hpp"
#include "config/secure/testing.hpp"
#include "feishu/ai_reply.hpp"
#include "lib/command_table.hpp"
#include "platform/keychain/fake_keychain.hpp"
#include "state/app_state.hpp"
#include "support/fake_chat_server.hpp"
#include "support/headless_app.hpp"
#include "support/test_env.hpp"

namespace murmo::feishu::ai_reply {
namespace {

using test::FakeChatServer;
using types::LarkMessage;

// A fixed clock in milliseconds, passed in as an argument, so the ages in the table don't depend
// on when the test runs.
constexpr std::int64_t kNow = 1'800'000'000'000;
constexpr std::int64_t kMinute = 60'000;
constexpr std::int64_t kHour = 60 * kMinute;

LarkMessage message(std::string id, std::string sender_id, std::string sender_name, std::string content,
                    std::int64_t timestamp, std::string chat_id = "oc_1") {
    return {std::move(id),
            std::move(chat_id),
            std::move(sender_id),
            std::move(sender_name),
            std::move(content),
            false,
            timestamp,
            "group",
            std::nullopt};
}

// Input runs newest to oldest, the text oldest to newest. For ou_me the text starts at M, five
// minutes old and labelled 我, so B at ten minutes is left out.
TEST(ReplyContextTest, ConversationSinceTheUsersOwnLatestMessage) {
    // Newest first, as the fetch commands return them.
    const std::vector<LarkMessage> chat = {
        message("A", "ou_a", "阿明", "明天能开会吗？", kNow - kMinute),
        message("M", "ou_me", "我自己", "收到", kNow - 5 * kMinute),
        message("B", "ou_b", "小贝", "早", kNow - 10 * kMinute),
    };
    struct Case {
        const char* what;
        std::vector<LarkMessage> messages;
        std::string user;
        std::string expected;
    };
    // Two rows are easy to misread. The lone line kept from an old chat shows the sender's name
    // even though its id is the user's. An empty user id still labels an empty sender 我, but
    // doesn't cut the conversation there: the older line from 贝 stays.
    const std::vector<Case> cases = {
        {"from the user's own message on", chat, "ou_me", "我：收到\n阿明：明天能开会吗？"},
        {"no message of the user: everything recent", chat, "ou_x", "小贝：早\n我自己：收到\n阿明：明天能开会吗？"},
        {"older than 48 hours: only the newest line, no 我",
         {message("A", "ou_me", "本人", "旧", kNow - 49 * kHour),
          message("B", "ou_b", "贝", "更旧", kNow - 50 * kHour)},
         "ou_me",
         "本人：旧"},
        {"empty user id: only an empty sender id is 我",
         {message("A", "", "系统", "通知", kNow), message("B", "ou_b", "贝", "hi", kNow - kMinute)},
         "",
         "贝：hi\n我：通知"},
        {"nothing at all", {}, "ou_me", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(conversation_text(c.messages, c.user, kNow), c.expected) << c.what;

    // A clock before the epoch keeps everything from -48 hours on.
    EXPECT_EQ(build_context({message("A", "ou_a", "a", "x", -172'800'000)}, "", -5).size(), 1u);
    // The clock of -5 counts as 0, so the cutoff is -172'800'000 and includes a message exactly on
    // it. Subtracting 48 hours from -5 itself would give -172'800'005 and keep this one.
    EXPECT_EQ(build_context({message("A", "ou_a", "a", "x", -172'800'001)}, "", -5).size(), 0u);
}

TEST(ReplyContextTest, ContactLabels) {
    auto hint = [](std::string relationship, std::string tone) {
        return contact_hint(config::ContactProfile{"oc_1", "x", std::move(relationship), std::move(tone)});
    };
    EXPECT_EQ(hint("boss", "formal"), "对方是你的上级，请使用正式语气回复。");
    EXPECT_EQ(hint("friend", "casual"), "对方是你的朋友，请使用轻松语气回复。");
    // Matching is case-sensitive: "Formal" gets the casual wording, and "Boss" below becomes a
    // plain contact.
    EXPECT_EQ(hint("colleague", "Formal"), "对方是你的同事，请使用轻松语气回复。");
    EXPECT_EQ(hint("Boss", "formal"), "对方是你的联系人，请使用正式语气回复。");
    EXPECT_EQ(contact_hint(std::nullopt), "");
    EXPECT_NE(system_prompt("").find("生成合适的回复内容。\n\n\n\n规则：\n"), std::string::npos);
}

class ReplyDraftTest : public ::testing::Test {
protected:
    // The keychain is process-wide, so the state is reset before each test installs its fake and
    // again in TearDown.
    void SetUp() override {
        config::secure::testing::reset_process_state();
        config::secure::install_keychain(std::make_shared<platform::keychain::FakeKeychain>());
        config::secure::init_keychain_scope("com.murmo.app");
        lib::register_commands(harness.app());
        harness.app().states().manage(state);
        // This guard is released when SetUp returns, before a test calls a command that reads the
        // settings.
        auto settings = state->config->lock();
        settings->ai.use_builtin = false;
        settings->ai.base_url = server.base_url();
        settings->ai.api_key = "sk-secret-key-123";
        settings->ai.model = "general";
        settings->ai.polish_model = "polisher";
        // The contact of another chat comes first, so taking the first entry instead of matching
        // oc_1 would put the wrong hint into the request.
        settings->feishu.contacts = {{"oc_other", "x", "friend", "casual"}, {"oc_1", "王总", "boss", "formal"}};
    }
    void TearDown() override { config::secure::testing::reset_process_state(); }

    test::CallResult generate(Json messages, std::string user = "ou_me") {
        return harness.call("feishu_generate_reply",
                            {{"messages", std::move(messages)}, {"userOpenId", std::move(user)}});
    }
    static Json page_message(std::string id, std::string sender, std::string content, std::int64_t timestamp) {
        return types::to_json(
            message(std::move(id), std::move(sender), "用户_" + sender.substr(3), std::move(content), timestamp));
    }

    // Members are initialised in this order, and state needs the path of data, so data has to stay
    // above it.
    FakeChatServer server;
    test::HeadlessApp harness;
    test::TempDir data;
    std::shared_ptr<state::AppState> state = state::AppState::create(config::AppConfig::defaults(), data.path());
};

TEST_F(ReplyDraftTest, SendsTheRequestAndReturnsTheDraftForTheNewestOtherMessage) {
    server.enqueue(FakeChatServer::text(R"({"needs_reply": true, "draft": " 好的，明天见 "})"));
    // The command takes no clock argument, so the messages are stamped relative to the real time
    // to count as recent.
    const auto now = now_unix_millis();
    auto reply = harness.call_text(
        "feishu_generate_reply", {{"messages", Json::array({page_message("A", "ou_a", "明天能开会吗？", now - kMinute),
                                                            page_message("M", "ou_me", "收到", now - 5 * kMinute)})},
                                  {"userOpenId", "ou_me"}});
    ASSERT_TRUE(reply) << reply.error();
    // Comparing raw text also fixes the key order and shows that the draft keeps its outer spaces.
    EXPECT_EQ(*reply, R"({"messageId":"A","chatId":"oc_1","draft":" 好的，明天见 ","edited":false})");

    ASSERT_EQ(server.request_count(), 1u);
    const auto request = server.requests()[0];
    EXPECT_EQ(request.path, "/v1/chat/completions");
    EXPECT_EQ(request.header("authorization"), "Bearer sk-secret-key-123");
    const std::string system = system_prompt("对方是你的上级，请使用正式语气回复。");
    // Also compared as text, key order included. The model is "polisher", so polish_model goes
    // before model.
    std::string expected = R"({"model":"polisher","messages":[{"role":"system","content":)" + Json(system).dump() +
                           R"(},{"role":"user","content":)" +
                           Json("对话记录（按时间顺序）：\n我：收到\n用户_a：明天能开会吗？\n\n请生成回复。").dump() +
                           R"(}],"temperature":0.3,"response_format":{"type":"json_object"}})";
    EXPECT_EQ(request.body, expected);
}

TEST_F(ReplyDraftTest, UnreadableDecisionsGiveAnEmptyDraftAndFailuresTheirTexts) {
    const auto now = now_unix_millis();
    const Json one = Json::array({page_message("A", "ou_a", "在吗", now)});
    struct Case {
        const char* what;
        test::ChatReply reply;
        test::CallResult expected;
    };
    // Only bare JSON counts as a decision: the fenced row holds a valid one and still gives an
    // empty draft. Those rows succeed with the ids filled in, while an error status or a body
    // without choices fails. The 429 row echoes the configured key, which must come back as
    // [redacted]. Column 18 is the closing brace of that 18-character body.
    const std::vector<Case> cases = {
        {"fenced", FakeChatServer::text("```json\n{\"needs_reply\":true,\"draft\":\"x\"}\n```"),
         Json({{"messageId", "A"}, {"chatId", "oc_1"}, {"draft", ""}, {"edited", false}})},
        {"prose", FakeChatServer::text("Sure! Here it is."),
         Json({{"messageId", "A"}, {"chatId", "oc_1"}, {"draft", ""}, {"edited", false}})},
        {"no reply needed", FakeChatServer::text(R"({"needs_reply":false,"draft":""})"),
         Json({{"messageId", "A"}, {"chatId", "oc_1"}, {"draft", ""}, {"edited", false}})},
        {"no content", FakeChatServer::json(R"({"choices":[{"message":{"content":null}}]})"),
         Json({{"messageId", "A"}, {"chatId", "oc_1"}, {"draft", ""}, {"edited", false}})},
        {"rate limited", FakeChatServer::error(429, "slow down, sk-secret-key-123"),
         std::unexpected(std::string("Feishu error: AI API error 429 Too Many Requests: slow down, [redacted]"))},
        {"not a reply", FakeChatServer::json(R"({"object":"error"})"),
         std::unexpected(std::string("Feishu error: decode AI response: missing field `choices` at line 1 column 18"))},
    };
    for (const auto& c : cases) {
        server.enqueue(c.reply);
        EXPECT_EQ(generate(one), c.expected) << c.what;
    }
}

TEST_F(ReplyDraftTest, CredentialsAndModel) {
    server.set_fallback(FakeChatServer::text(R"({"needs_reply":false,"draft":""})"));
    // chatModel wins over the model the resolution gave.
    state->config->lock()->ai.chat_model = "chatter";
    ASSERT_TRUE(generate(Json::array()));
    EXPECT_EQ(Json::parse(server.body(0))["model"], "chatter");
    // An empty conversation is still sent to the model, as the recorded body above shows, and the
    // draft comes back with empty ids.
    EXPECT_EQ(generate(Json::array()), Json({{"messageId", ""}, {"chatId", ""}, {"draft", ""}, {"edited", false}}));

    // A key of one space counts as missing.
    state->config->lock()->ai.api_key = " ";
    EXPECT_EQ(generate(Json::array()).error(), "Config error: 自定义配置下请填写 API 地址和 API Key");
    state->config->lock()->ai.use_builtin = true;
    EXPECT_TRUE(generate(Json::array()).error().starts_with("Auth error: ")) << "no sign-in for the built-in service";

    config::AiProviderConfig ai;
    ai.api_key = "k";
    // Called directly, past the command's own settings check. Without an address the text asks for
    // both address and key, although a key is set; with an address, only for the key.
    EXPECT_EQ(generate_reply({}, "", std::nullopt, ai).error().to_string(),
              "Feishu error: AI 服务未配置：请在设置中填写 Base URL 和 API Key");
    ai.base_url = server.base_url();
    ai.api_key.clear();
    EXPECT_EQ(generate_reply({}, "", std::nullopt, ai).error().to_string(),
              "Feishu error: AI 服务未配置：请在设置中填写 API Key");

    // The built-in service is still selected without a sign-in, yet the argument error comes back,
    // so the arguments are decoded before credentials are resolved.
    EXPECT_EQ(generate(Json::array({{{"messageId", "x"}}})).error(),
              "invalid args `messages` for command `feishu_generate_reply`: missing field `chatId`");
}

}  // namespace
}  // namespace murmo::feishu::ai_reply
