/*
 * Drives the Feishu calls against a scripted lark-cli, where rules pair an expected argument list
 * with the stdout, stderr and exit code to return. A test installs its rules through the fixture's
 * tool object, calls an operation, then compares the parsed result, the error text or the captured
 * log. The argument builders are checked separately and exactly, because the scripted rules for
 * listing chats match on the whole argument list. Rules must be in place before the operation
 * runs, and log capture must start before the calls whose warnings are examined.
 */
#include <gtest/gtest.h>

#include "feishu/operations.hpp"
#include "feishu_fixture.hpp"

namespace murmo::feishu::cli {
namespace {

using test::FakeLarkCli;
using types::ChatInfo;

// Matched as a whole, so a changed flag or a changed order in list_chats would leave its rule
// unmatched.
const std::vector<std::string> kChatsCall = {"api",      "GET", "/open-apis/im/v1/chats", "--as", "user", "--page-all",
                                             "--format", "json"};
// The same list is what search_contacts_args builds for an empty query, which is how list_chats
// gets the contacts it merges.
const std::vector<std::string> kContactsCall = {"contact", "+search-user", "--has-chatted", "--format", "json"};

Json chats_rule(std::string stdout_text) { return {{"argv", kChatsCall}, {"stdout", std::move(stdout_text)}}; }
Json contacts_rule(std::string stdout_text) { return {{"argv", kContactsCall}, {"stdout", std::move(stdout_text)}}; }
// Exit code 1 with text on stderr; that text, trailing newline included, ends up in the error
// detail.
Json failing(const std::vector<std::string>& argv, std::string stderr_text) {
    return {{"argv", argv}, {"exit", 1}, {"stderr", std::move(stderr_text)}};
}

// Four entries: oc_2 twice, oc_1 once and one with no p2p_chat_id. Merging keeps the first name
// for oc_2 and drops "again", while a plain search returns three results, both oc_2 entries among
// them.
const char* kTwoContacts =
    R"({"data":{"users":[{"p2p_chat_id":"oc_2","localized_name":"李雷"},{"p2p_chat_id":"oc_1","localized_name":"dup"},)"
    R"({"localized_name":"no chat"},{"p2p_chat_id":"oc_2","localized_name":"again"}]}})";

class FeishuOperationsTest : public test::FeishuToolTest {};

TEST_F(FeishuOperationsTest, ListChatsMergesChatsAndContacts) {
    capture_logs();
    // A null warning means the log is not examined for that case, not that it must be empty.
    struct Case {
        const char* what;
        Json chats_rule;
        Json contacts_rule;
        Result<std::vector<ChatInfo>> expected;
        const char* warning;
    };
    // In the first case oc_1 comes from the chat list, so the contact "dup" is dropped and only
    // oc_2 is appended, after the listed chats. Either source may fail alone and the other still
    // answers, with a warning. Output that is not JSON differs by source: for chats it counts as
    // an empty list, for contacts it is a failure.
    const std::vector<Case> cases = {
        {"both answer; a contact whose chat is listed is not repeated",
         chats_rule(R"({"data":{"items":[{"chat_id":"oc_1","name":"项目群","chat_type":"group"},{"name":"no id"}]}})"),
         contacts_rule(kTwoContacts), std::vector<ChatInfo>{{"oc_1", "项目群", "group", 0}, {"oc_2", "李雷", "p2p", 0}},
         nullptr},
        {"chats refused: the contacts alone", failing(kChatsCall, "permission denied\n"), contacts_rule(kTwoContacts),
         std::vector<ChatInfo>{{"oc_2", "李雷", "p2p", 0}, {"oc_1", "dup", "p2p", 0}},
         "feishu: list_chats /im/v1/chats failed (permission?): Feishu error: lark-cli(lark-cli) exit 1: permission "
         "denied"},
        {"chats not JSON, no items: empty, not an error", chats_rule("<html>"), contacts_rule(R"({"data":{}})"),
         std::vector<ChatInfo>{}, nullptr},
        {"contacts unreadable after three chats",
         chats_rule(R"({"data":{"items":[{"chat_id":"a"},{"chat_id":"b"},{"chat_id":"c"}]}})"), contacts_rule("oops"),
         std::vector<ChatInfo>{{"a", "未知", "p2p", 0}, {"b", "未知", "p2p", 0}, {"c", "未知", "p2p", 0}},
         "feishu: list_chatted_contacts failed: Feishu error: parse chatted contacts: "},
        {"both fail: the contacts error", failing(kChatsCall, "one\n"), failing(kContactsCall, "two\n"),
         fail(AppError::feishu("lark-cli(lark-cli) exit 1: two\n")), nullptr},
    };
    for (const auto& c : cases) {
        tool.set_rules(Json::array({c.chats_rule, c.contacts_rule}));
        EXPECT_EQ(list_chats(), c.expected) << c.what;
        if (c.warning) {
            // A substring search, because the log holds more than this text and the contacts
            // warning continues with the parser's own message.
            EXPECT_NE(log_text().find(c.warning), std::string::npos) << c.what;
        }
    }
}

TEST_F(FeishuOperationsTest, ArgumentListsByteForByte) {
    // An empty query leaves out the --query flag altogether; a query of spaces and a dash is
    // passed on untrimmed as one argument.
    EXPECT_EQ(search_contacts_args(""), kContactsCall);
    EXPECT_EQ(search_contacts_args(" -x "), (std::vector<std::string>{"contact", "+search-user", "--has-chatted",
                                                                      "--query", " -x ", "--format", "json"}));

    // The prefix "ou_" selects p2p and anything else is a chat. "ou" lacks the underscore, so it
    // falls on the chat side.
    const std::vector<std::pair<std::string, std::string>> containers = {
        {"ou_abc",
         R"({"container_id_type":"p2p","container_id":"ou_abc","sort_type":"ByCreateTimeDesc","page_size":20})"},
        {"oc_1", R"({"container_id_type":"chat","container_id":"oc_1","sort_type":"ByCreateTimeDesc","page_size":20})"},
        {"ou", R"({"container_id_type":"chat","container_id":"ou","sort_type":"ByCreateTimeDesc","page_size":20})"},
    };
    for (const auto& [id, params] : containers) {
        EXPECT_EQ(fetch_messages_args(id, 20),
                  (std::vector<std::string>{"api", "GET", "/open-apis/im/v1/messages", "--as", "user", "--params",
                                            params, "--format", "json"}));
    }

    // The content field is JSON text inside a JSON string, so escaping happens twice: a quote
    // becomes \" in the inner text and \\\" in the outer one.
    auto sent = send_message_args("ou_abc", "他说\"好\"\n\\end\t\x01");
    // Stops the test before the fixed indexes 6 (query parameters) and 8 (request body) are read
    // from a shorter list.
    ASSERT_EQ(sent.size(), 11u);
    EXPECT_EQ(sent[6], R"({"receive_id_type":"open_id"})");
    EXPECT_EQ(
        sent[8],
        R"({"receive_id":"ou_abc","msg_type":"text","content":"{\"text\":\"他说\\\"好\\\"\\n\\\\end\\t\\u0001\"}"})");
    // Read twice, the text comes back exactly.
    auto body = Json::parse(sent[8]);
    EXPECT_EQ(Json::parse(body["content"].get<std::string>())["text"], "他说\"好\"\n\\end\t\x01");
    EXPECT_EQ(send_message_args("oc_1", "x")[6], R"({"receive_id_type":"chat_id"})");
}

TEST_F(FeishuOperationsTest, FetchSearchAndNames) {
    // These rules match on part of the arguments, so one set can serve several operations, told
    // apart by the container id, query or user path.
    tool.set_rules(Json::array({
        {{"contains", {"\"container_id\":\"oc_1\""}},
         {"stdout", R"({"data":{"items":[{"message_id":"m2","sender":{"id":"ou_b"},"create_time":"2"},{"no_id":1},)"
                    R"({"message_id":"m1","sender":{"id":"ou_a"},"create_time":"1"}]}})"}},
        {{"contains", {"\"container_id\":\"oc_bad\""}}, {"stdout", "not json"}},
        {{"contains", {"\"container_id\":\"oc_deep\""}}, {"stdout", std::string(100'000, '[')}},
        FakeLarkCli::answer({"--query", "李"}, kTwoContacts),
        FakeLarkCli::answer({"/open-apis/contact/v3/users/ou_named"}, R"({"data":{"user":{"name":"韩梅梅"}}})"),
        FakeLarkCli::answer({"/open-apis/contact/v3/users/ou_nameless"}, R"({"data":{"user":{}}})"),
    }));
    // The tool's order is kept, m2 before m1, and the item without a message_id is dropped. The
    // items carry no chat id, so the one passed in is filled in.
    auto messages = fetch_messages("oc_1", 2);
    ASSERT_TRUE(messages);
    ASSERT_EQ(messages->size(), 2u);
    EXPECT_EQ((*messages)[0].message_id, "m2");
    EXPECT_EQ((*messages)[1].chat_id, "oc_1");
    EXPECT_TRUE(fetch_messages("oc_bad", 2).error().detail().starts_with("parse messages: "));
    // 100,000 opening brackets run into the nesting limit, which has its own message instead of
    // the parser's.
    EXPECT_EQ(fetch_messages("oc_deep", 2).error().detail(), "parse messages: JSON nests deeper than 512 levels");

    EXPECT_EQ(search_contacts("李")->size(), 4u - 1) << "no de-duplication; the one without a chat is left out";

    // A user record without a name still gives a placeholder; an empty result is what a rejected
    // id gives.
    EXPECT_EQ(resolve_user_name("ou_named"), "韩梅梅");
    EXPECT_EQ(resolve_user_name("ou_nameless"), "未知");
    // An id that could steer the request path is never looked up.
    const auto calls_before = tool.calls().size();
    // The ids fail in different ways: a slash or question mark in the tail, nothing after "ou_",
    // or the wrong prefix.
    for (const char* id : {"ou_../../im/v1/messages", "ou_", "oc_1", "ou_a/b", "ou_a?x=1"}) {
        EXPECT_FALSE(is_well_formed_open_id(id)) << id;
        EXPECT_FALSE(resolve_user_name(id)) << id;
    }
    // An unchanged call count shows that the id is checked before the tool is started.
    EXPECT_EQ(tool.calls().size(), calls_before);
    // The limit is 128 characters after the prefix, 131 in total; one more is refused.
    EXPECT_TRUE(is_well_formed_open_id("ou_" + std::string(128, 'a')));
    EXPECT_FALSE(is_well_formed_open_id("ou_" + std::string(129, 'a')));
}

TEST_F(FeishuOperationsTest, AuthStatusReportsWhateverTheToolPrints) {
    capture_logs();
    struct Case {
        Json rule;
        std::string expected;
    };
    // Only the identity "user" counts as logged in; a bot still reports its open id. The raw field
    // holds stdout, or stderr when stdout is blank, as in the third case. A non-zero exit is
    // therefore a normal answer here, not an error.
    const std::vector<Case> cases = {
        {FakeLarkCli::answer({"auth", "status"}, R"({"identity":"user","userOpenId":"ou_me"})"),
         R"({"logged_in":true,"user_open_id":"ou_me","cli":"lark-cli","raw":"{\"identity\":\"user\",\"userOpenId\":\"ou_me\"}"})"},
        {FakeLarkCli::answer({"auth", "status"}, R"({"identity":"bot","userOpenId":"ou_x"})"),
         R"({"logged_in":false,"user_open_id":"ou_x","cli":"lark-cli","raw":"{\"identity\":\"bot\",\"userOpenId\":\"ou_x\"}"})"},
        {{{"has", {"auth"}}, {"exit", 3}, {"stdout", " \n"}, {"stderr", "not logged in\n"}},
         R"({"logged_in":false,"user_open_id":"","cli":"lark-cli","raw":"not logged in\n"})"},
    };
    for (const auto& c : cases) {
        tool.set_rules(Json::array({c.rule}));
        // Compared as text, so the order of the keys is part of what is checked.
        EXPECT_EQ(auth_status(), c.expected);
    }
    EXPECT_EQ(log_text().find("ou_me"), std::string::npos) << "the tool's account details stay out of the log";
}

}  // namespace
}  // namespace murmo::feishu::cli
