#include <gtest/gtest.h>

#include <chrono>

#include "config/secure/secure_store.hpp"
#include "config/secure/testing.hpp"
#include "feishu/ai_reply.hpp"
#include "feishu/commands.hpp"
#include "feishu_fixture.hpp"
#include "lib/command_table.hpp"
#include "lib/context.hpp"
#include "platform/keychain/fake_keychain.hpp"
#include "runtime/runtime.hpp"
#include "state/app_state.hpp"
#include "support/fake_chat_server.hpp"
#include "support/headless_app.hpp"

namespace murmo::feishu::commands {
namespace {

using test::FakeLarkCli;

constexpr std::int64_t kHour = 3'600'000;

// Mirrors the tool's layout: the time is a string of milliseconds, and the content is JSON text
// inside a string, hence the inner dump. The result is already serialised, ready to be joined by
// items.
std::string message_item(const std::string& id, const std::string& sender, std::int64_t time, const std::string& text) {
    return Json({{"message_id", id},
                 {"sender", {{"id", sender}}},
                 {"create_time", std::to_string(time)},
                 {"msg_type", "text"},
                 {"body", {{"content", Json({{"text", text}}).dump()}}}})
        .dump();
}

// Joins elements that are already JSON text. An empty list gives {"data":{"items":[]}}, which is
// the answer of a chat without messages.
std::string items(const std::vector<std::string>& elements) {
    std::string joined;
    for (const auto& element : elements) joined += (joined.empty() ? "" : ",") + element;
    return R"({"data":{"items":[)" + joined + "]}}";
}

// The closing quote is part of the pattern, so a rule for oc_1 does not also answer for oc_10.
Json messages_of(const std::string& chat_id, std::string stdout_text) {
    return {{"contains", {"\"container_id\":\"" + chat_id + "\""}}, {"stdout", std::move(stdout_text)}};
}

Json name_of(const std::string& open_id, const std::string& name) {
    return FakeLarkCli::answer({"/open-apis/contact/v3/users/" + open_id},
                               Json({{"data", {{"user", {{"name", name}}}}}}).dump());
}

class FeishuCommandsTest : public test::FeishuToolTest {
protected:
    // The keychain state belongs to the process, so it is cleared before the fake goes in. The
    // state must be managed before a test calls a command that needs it.
    void SetUp() override {
        config::secure::testing::reset_process_state();
        config::secure::install_keychain(std::make_shared<platform::keychain::FakeKeychain>());
        config::secure::init_keychain_scope("com.murmo.app");
        lib::register_commands(harness.app());
        harness.app().states().manage(state);
    }
    void TearDown() override {
        // Jobs still running may use the state that is reset next, so they have to end first.
        runtime::wait_idle();
        config::secure::testing::reset_process_state();
    }

    // Counts contact lookups by their third argument, the request path. The size check skips
    // shorter calls, such as the version probe.
    std::size_t name_calls() const {
        std::size_t count = 0;
        for (const auto& call : tool.calls()) {
            if (call.argv.size() > 2 && call.argv[2].starts_with("/open-apis/contact/v3/users/")) ++count;
        }
        return count;
    }

    test::HeadlessApp harness{lib::generate_context()};
    test::TempDir data;
    // Built from the path of data, so data has to be declared before it.
    std::shared_ptr<state::AppState> state = state::AppState::create(config::AppConfig::defaults(), data.path());
    // Read once per test, so that message ages are all measured from the same moment.
    std::int64_t now = ai_reply::now_unix_millis();
};

TEST_F(FeishuCommandsTest, DirectCommandsAnswerThePage) {
    capture_logs();
    tool.set_rules(Json::array({
        FakeLarkCli::failure({"--query"}, 2, "boom\n"),
        FakeLarkCli::answer({"/open-apis/im/v1/chats"},
                            R"({"data":{"items":[{"chat_id":"oc_1","name":"项目群","chat_type":"group"}]}})"),
        FakeLarkCli::answer(
            {"--has-chatted"},
            R"({"data":{"users":[{"p2p_chat_id":"oc_1"},{"p2p_chat_id":"oc_2","localized_name":"李雷"}]}})"),
        FakeLarkCli::answer({"auth", "status"}, R"({"identity":"user","userOpenId":"ou_me"})"),
        FakeLarkCli::answer({"--data"}, "{}"),
    }));
    // oc_1 comes back from both listings and appears once, with the name and type of its group
    // entry. oc_2 is known only from the contacts and becomes a p2p chat.
    EXPECT_EQ(
        harness.call_text("feishu_list_chats"),
        R"([{"chatId":"oc_1","name":"项目群","chatType":"group","unreadCount":0},{"chatId":"oc_2","name":"李雷","chatType":"p2p","unreadCount":0}])");
    EXPECT_EQ(harness.call("feishu_search_contacts", {{"query", "李"}}).error(),
              "Feishu error: lark-cli(lark-cli) exit 2: boom\n");
    EXPECT_EQ(harness.call("feishu_search_contacts").error(),
              "invalid args `query` for command `feishu_search_contacts`: command feishu_search_contacts missing "
              "required key query");
    EXPECT_EQ(harness.call("feishu_send_reply", {{"chatId", "ou_abc"}, {"text", "他说\"好\"\n\\end"}}), Json(nullptr));
    auto sent = tool.calls_with("--data");
    ASSERT_EQ(sent.size(), 1u);
    // The text is escaped once for the content and again for the outer object, so a quote from the
    // user arrives as three backslashes and a quote, and a line break as two backslashes and an n.
    EXPECT_EQ(sent[0].argv[8],
              R"({"receive_id":"ou_abc","msg_type":"text","content":"{\"text\":\"他说\\\"好\\\"\\n\\\\end\"}"})");
    EXPECT_EQ(log_text().find("他说"), std::string::npos);

    auto status = harness.call("feishu_auth_status");
    ASSERT_TRUE(status && status->is_string());
    // The command answers with a string that holds JSON, not with an object, so it is parsed here.
    EXPECT_EQ(Json::parse(status->get<std::string>())["logged_in"], true);
    EXPECT_EQ(harness.call("feishu_check_cli"), Json(true));
    // The same command turns from true to false within one test, which shows that the tool is
    // looked for again on each check.
    test::ScopedEnv no_path("PATH", "/nonexistent");
    EXPECT_EQ(harness.call("feishu_check_cli"), Json(false));
    EXPECT_EQ(harness.call("feishu_list_chats").error(), "Feishu error: lark-cli not found");
}

TEST_F(FeishuCommandsTest, FetchMessagesResolvesEachUnknownSenderOnce) {
    // Seeded by hand, so this sender has a name without any lookup.
    state->feishu_name_cache->lock()->insert_or_assign("ou_known", "老王");
    tool.set_rules(Json::array({
        messages_of("oc_1", items({message_item("m3", "ou_new", now, "a"), message_item("m2", "ou_new", now - 1, "b"),
                                   message_item("m1", "ou_known", now - 2, "c"), message_item("m0", "ou_gone", 5, "d"),
                                   message_item("mx", "ou_../x", 4, "e")})),
        messages_of("oc_empty", items({})),
        name_of("ou_new", "新人"),
        FakeLarkCli::failure({"/open-apis/contact/v3/users/ou_gone"}, 1, "no such user\n"),
    }));
    auto reply = harness.call("feishu_fetch_messages", {{"chatId", "oc_1"}, {"limit", 20}});
    ASSERT_TRUE(reply) << reply.error();
    std::vector<std::string> names;
    for (const auto& message : *reply) names.push_back(message["senderName"]);
    // Senders without a usable answer still get a name made from their id: ou_gone becomes
    // 用户_gone. The failed lookup does not fail the fetch.
    EXPECT_EQ(names, (std::vector<std::string>{"新人", "新人", "老王", "用户_gone", "用户_../x"}));
    EXPECT_EQ(name_calls(), 2u) << "ou_new once, ou_gone once, the malformed id never";
    // The mark holds the id and time of the newest message, which the tool lists first.
    EXPECT_EQ(state->feishu_last_seen->copy().at("oc_1"), std::pair(std::string("m3"), now));

    // Cached now: no further name jobs; an empty chat leaves everything as it was.
    tool.clear_calls();
    // A null chatName is accepted, the same as leaving the key out in the first fetch.
    ASSERT_TRUE(harness.call("feishu_fetch_messages", {{"chatId", "oc_1"}, {"limit", 20}, {"chatName", nullptr}}));
    ASSERT_EQ(harness.call("feishu_fetch_messages", {{"chatId", "oc_empty"}, {"limit", 20}}), Json::array());
    EXPECT_EQ(name_calls(), 1u) << "only the failed one is asked again";
    EXPECT_FALSE(state->feishu_last_seen->copy().contains("oc_empty"));

    EXPECT_EQ(harness.call("feishu_fetch_messages", {{"chatId", "oc_1"}, {"limit", -1}}).error(),
              "invalid args `limit` for command `feishu_fetch_messages`: invalid value: integer `-1`, expected u32");
}

// When the chat is addressed by the partner's own ou_ id, that partner's messages take the given
// chat name. The name here is the id itself, and even that is used as it stands instead of
// starting a lookup.
TEST_F(FeishuCommandsTest, AOneToOneChatNamesThePartnerByTheChatName) {
    tool.set_rules(Json::array({messages_of("ou_abc", items({message_item("m1", "ou_abc", now, "hi")}))}));
    auto reply = harness.call("feishu_fetch_messages", {{"chatId", "ou_abc"}, {"limit", 5}, {"chatName", "ou_abc"}});
    ASSERT_TRUE(reply) << reply.error();
    EXPECT_EQ((*reply)[0]["senderName"], "ou_abc");
    EXPECT_EQ(name_calls(), 0u);
}

TEST_F(FeishuCommandsTest, InboxKeepsRecentChatsWaitingForTheUser) {
    std::vector<std::string> chats;
    Json rules = Json::array();
    // Adds a chat to the listing and its messages to the rules in one step, so the two cannot
    // drift apart. Messages are given newest first.
    auto chat = [&](const std::string& id, std::vector<std::string> messages) {
        chats.push_back(Json({{"chat_id", id}, {"name", "群" + id}, {"chat_type", "group"}}).dump());
        rules.push_back(messages_of(id, items(messages)));
    };
    // This chat and the next lie on either side of the age limit: a newest message 47 hours old is
    // kept, one 49 hours old is dropped.
    chat("recent", {message_item("r1", "ou_a", now - 47 * kHour, "x")});
    chat("old", {message_item("o1", "ou_a", now - 49 * kHour, "x")});
    // The user wrote last here, so nothing waits for an answer, even though the other side wrote
    // an hour earlier. The next chat is the reverse case and stays.
    chat("mine", {message_item("s2", "ou_me", now - kHour, "x"), message_item("s1", "ou_a", now - 2 * kHour, "y")});
    chat("newest", {message_item("n2", "ou_b", now - 60'000, "x"), message_item("n1", "ou_me", now - kHour, "y")});
    chat("empty", {});
    chats.push_back(Json({{"chat_id", "broken"}}).dump());  // its fetch fails: no rule answers it
    rules.insert(rules.begin(), name_of("ou_a", "阿"));
    rules.insert(rules.begin(), name_of("ou_b", "贝"));
    rules.insert(rules.begin(), FakeLarkCli::answer({"/open-apis/im/v1/chats"}, items(chats)));
    rules.insert(rules.begin(), FakeLarkCli::answer({"--has-chatted"}, R"({"data":{"users":[]}})"));
    tool.set_rules(rules);

    // Called directly so that the test can pass its own now, the same one the message times were
    // derived from.
    auto cards = fetch_inbox(*state, "ou_me", now);
    ASSERT_TRUE(cards) << cards.error();
    // Two of six chats are left: old is past the limit, mine is answered, empty has no messages,
    // and the failed fetch of broken drops that chat alone. The cards are sorted by latest
    // message, since recent was listed before newest.
    ASSERT_EQ(cards->size(), 2u);
    EXPECT_EQ((*cards)[0].chat_id, "newest");
    EXPECT_EQ((*cards)[0].chat_name, "群newest");
    EXPECT_EQ((*cards)[0].messages[0].sender_name, "贝");
    EXPECT_EQ((*cards)[1].chat_id, "recent");
    EXPECT_EQ((*cards)[1].messages[0].sender_name, "阿");
    EXPECT_FALSE(state->feishu_last_seen->copy().contains("newest")) << "the inbox records nothing as seen";

    // One failing listing might be made up for by the other, so both fail here. The error that
    // reaches the page is the one from the contacts listing.
    tool.set_rules(Json::array({FakeLarkCli::failure({"/open-apis/im/v1/chats"}, 1, "a\n"),
                                FakeLarkCli::failure({"--has-chatted"}, 1, "b\n")}));
    EXPECT_EQ(harness.call("feishu_fetch_inbox", {{"userOpenId", "ou_me"}}).error(),
              "Feishu error: lark-cli(lark-cli) exit 1: b\n");
}

TEST_F(FeishuCommandsTest, InboxFetchesAtMostEightChatsAtOnce) {
    std::vector<std::string> chats;
    for (int i = 0; i < 30; ++i) chats.push_back(Json({{"chat_id", "oc_" + std::to_string(i)}}).dump());
    // The delay keeps each fetch open for 150 ms, long enough for the recorded times to overlap.
    // The chats are empty, as only the number of calls running side by side matters.
    tool.set_rules(Json::array({FakeLarkCli::answer({"/open-apis/im/v1/chats"}, items(chats)),
                                FakeLarkCli::answer({"--has-chatted"}, R"({"data":{}})"),
                                {{"has", {"/open-apis/im/v1/messages"}}, {"delay_ms", 150}, {"stdout", items({})}}}));
    auto cards = fetch_inbox(*state, "ou_me", now);
    ASSERT_TRUE(cards) << cards.error();
    auto fetches = tool.calls_with("/open-apis/im/v1/messages");
    ASSERT_EQ(fetches.size(), 30u);
    const auto most = FakeLarkCli::most_at_once(fetches);
    // With 30 chats, fetching without a limit could go well past eight, while fetching one by one
    // would give a peak of 1 and fail the next check.
    EXPECT_LE(most, 8u);
    EXPECT_GE(most, 2u) << "the fetches overlap";
}

TEST_F(FeishuCommandsTest, OpenWindowCreatesOnceThenShowsAndFocuses) {
    ASSERT_EQ(harness.call("feishu_open_window"), Json(nullptr));
    auto window = harness.backend().window("feishu");
    ASSERT_TRUE(window);
    EXPECT_TRUE(window->state().visible);
    EXPECT_TRUE(window->state().focused);
    EXPECT_EQ(window->state().title, "murmo - 飞书");
    // Hidden first, so that the second call has to show it and the last check cannot pass on the
    // state left by the first call.
    window->hide();
    ASSERT_EQ(harness.call("feishu_open_window"), Json(nullptr));
    EXPECT_EQ(harness.backend().window("feishu"), window) << "the same window, shown again";
    EXPECT_TRUE(window->state().visible);
}

}  // namespace
}  // namespace murmo::feishu::commands
