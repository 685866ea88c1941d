/*
 * Checks the conversion between Feishu's loosely typed JSON and the program's own message, chat
 * and contact records, in both directions. Items from the tool are read leniently: a missing or
 * mistyped field gets a default, and an item is dropped only when its id is unusable. Records
 * coming back from the page are read strictly, and one bad record fails the whole list with a
 * message naming the problem. Most tests are tables of input and expected output, run through one
 * function without shared state.
 */
#include <gtest/gtest.h>

#include "feishu/types.hpp"

namespace murmo::feishu::types {
namespace {

// The content argument is itself JSON text, as it arrives in an item's body, and create_time is a
// string of milliseconds.
Json text_item(Json sender, std::string content, std::string create_time = "1700000000000") {
    return {{"message_id", "om_1"},
            {"msg_type", "text"},
            {"create_time", std::move(create_time)},
            {"sender", std::move(sender)},
            {"body", {{"content", std::move(content)}}}};
}

TEST(FeishuRecordsTest, MessageItemSenderNamesAndTimes) {
    struct Case {
        Json sender;
        std::string expected_id;
        std::string expected_name;
    };
    // The name is built from the id: "用户_" plus up to six characters after "ou_". Characters are
    // counted, not bytes, so the Chinese id keeps six whole characters, 18 bytes in UTF-8. An app
    // sender gets the bot name whatever its id, an id without "ou_" gives the bare "用户", and a
    // numeric id is read as no id.
    const std::vector<Case> cases = {
        {nullptr, "", "用户"},
        {{{"id", "ou_ab12"}}, "ou_ab12", "用户_ab12"},
        {{{"id", "ou_0123456789"}}, "ou_0123456789", "用户_012345"},
        {{{"id", "ou_张三李四王五赵六"}}, "ou_张三李四王五赵六", "用户_张三李四王五"},
        {{{"id", "ou_0123456789"}, {"sender_type", "app"}}, "ou_0123456789", "飞书机器人"},
        {{{"id", "cli_9"}}, "cli_9", "用户"},
        {{{"id", 42}}, "", "用户"},
    };
    for (const auto& c : cases) {
        Json item = text_item(c.sender, R"({"text":"hi"})");
        // A null sender in the table stands for an item with no sender key at all.
        if (c.sender.is_null()) item.erase("sender");
        auto message = message_from_item(item, "oc_9");
        ASSERT_TRUE(message);
        EXPECT_EQ(message->sender_id, c.expected_id) << c.sender;
        EXPECT_EQ(message->sender_name, c.expected_name) << c.sender;
        EXPECT_EQ(message->chat_id, "oc_9");
        EXPECT_EQ(message->chat_type, "p2p");
        EXPECT_FALSE(message->needs_reply);
    }

    // Only a string that is entirely an optional sign and digits within the 64-bit range counts. A
    // stray letter, a lone sign, a value too large or a JSON number all give 0, while the smallest
    // 64-bit value still fits.
    const std::vector<std::pair<Json, std::int64_t>> times = {
        {"1700000000123", 1700000000123},
        {"+12", 12},
        {"-12", -12},
        {"17000a0000123", 0},
        {"", 0},
        {"+", 0},
        {1700000000123, 0},
        {"99999999999999999999", 0},
        {"-9223372036854775808", INT64_MIN},
    };
    for (const auto& [raw, expected] : times) {
        Json item = text_item({{"id", "ou_x"}}, "{}");
        item["create_time"] = raw;
        EXPECT_EQ(message_from_item(item, "c")->timestamp, expected) << raw;
    }
    EXPECT_FALSE(message_from_item({{"msg_type", "text"}}, "c")) << "no message id: left out";
    EXPECT_FALSE(message_from_item(Json::array(), "c"));
}

TEST(FeishuRecordsTest, MessageContentByType) {
    struct Case {
        std::string type;
        std::optional<std::string> raw;
        std::string expected;
    };
    // Text that cannot be parsed, or has no text field, is shown raw, whereas an unreadable post
    // becomes a placeholder. An image item without a body gives an empty string, since the
    // placeholder needs content to be present. An unrecognised type gets the general placeholder.
    const std::vector<Case> cases = {
        {"text", R"({"text":"你好"})", "你好"},
        {"text", "not json", "not json"},
        {"text", R"({"other":1})", R"({"other":1})"},
        {"post", "{not json", "[富文本]"},
        {"post", R"({"zh_cn":{"title":"T"}})", "**T**"},
        {"image", "{}", "[图片]"},
        {"image", std::nullopt, ""},
        {"file", "{}", "[文件]"},
        {"audio", "{}", "[语音]"},
        {"media", "{}", "[视频]"},
        {"sticker", "{}", "[表情包]"},
        {"share_card", "{}", "[名片]"},
        {"interactive", "{}", "[卡片消息]"},
        {"system", "{}", "[消息]"},
    };
    for (const auto& c : cases) {
        Json item = {{"message_id", "om"}, {"msg_type", c.type}};
        if (c.raw) item["body"] = {{"content", *c.raw}};
        auto message = message_from_item(item, "oc");
        ASSERT_TRUE(message);
        EXPECT_EQ(message->content, c.expected) << c.type;
        // Posts are flattened to Markdown, so they alone set the flag.
        EXPECT_EQ(message->is_markdown, c.type == "post");
    }
    // No type means text.
    EXPECT_EQ(message_from_item({{"message_id", "om"}, {"body", {{"content", R"({"text":"x"})"}}}}, "c")->content, "x");
}

TEST(FeishuRecordsTest, PostFlattening) {
    struct Case {
        const char* what;
        const char* post;
        std::string expected;
    };
    // Styles nest in a fixed way: bold innermost, then italic, then strikethrough, so x becomes
    // **x**, ***x***, ~~***x***~~ whatever order the list has; the 7 is ignored. Paragraphs are
    // joined by two newlines. The entry that is not a paragraph is skipped and the inner blank one
    // is kept, which puts four newlines between "one" and "two". A language block counts as empty
    // only if its title and content are both empty, so a title of spaces stops the fallback to
    // en_us.
    const std::vector<Case> cases = {
        {"bold text then a mention",
         R"({"zh_cn":{"content":[[{"tag":"text","text":"Hi","style":["bold"]},{"tag":"at","user_name":"Li"}]]}})",
         "**Hi**@Li"},
        {"styles in a fixed order",
         R"({"content":[[{"tag":"text","text":"x","style":["lineThrough","bold","italic",7]}]]})", "~~***x***~~"},
        {"links, rules, media, unknown tags",
         R"({"content":[[{"tag":"a","text":"site","href":"https://a.example"},{"tag":"a","href":"https://b.example"},)"
         R"({"tag":"a","text":"plain"},{"tag":"hr"},{"tag":"img"},{"tag":"media"},{"tag":"emotion"},{"tag":"at"},)"
         R"({"text":"untagged"},{"tag":"text"}]]})",
         "[site](https://a.example)<https://b.example>plain---[图片][视频][表情]@用户untagged"},
        {"code block", R"({"content":[[{"tag":"code_block","language":"go","text":"x := 1"}]]})",
         "\n```go\nx := 1\n```\n"},
        {"paragraphs joined, trailing blank ones dropped, inner blank kept",
         R"({"title":"","content":[[{"tag":"text","text":"one"}],[],"not a paragraph",[{"tag":"text","text":"two"}],)"
         R"([],[{"tag":"text","text":"  "}]]})",
         "one\n\n\n\ntwo"},
        {"empty zh_cn falls through to en_us",
         R"({"zh_cn":{"title":"","content":[]},"en_us":{"content":[[{"tag":"text","text":"english"}]]}})", "english"},
        {"a title of spaces is a line of its own", R"({"zh_cn":{"title":"  "},"en_us":{"title":"E"}})", "**  **"},
        {"nothing readable", R"({"zh_cn":{"content":[]},"other":1})", "[富文本]"},
    };
    for (const auto& c : cases) EXPECT_EQ(extract_post_text(Json::parse(c.post)), c.expected) << c.what;
}

TEST(FeishuRecordsTest, ChatAndContactItems) {
    EXPECT_EQ(chat_from_item({{"chat_id", "oc_1"}, {"name", "项目群"}, {"chat_type", "group"}}),
              (ChatInfo{"oc_1", "项目群", "group", 0}));
    // An empty chat_id is accepted here, unlike for a contact, where an empty p2p_chat_id drops
    // the item. A missing name or type gets its default.
    EXPECT_EQ(chat_from_item({{"chat_id", ""}}), (ChatInfo{"", "未知", "p2p", 0}));
    EXPECT_FALSE(chat_from_item({{"chat_id", 5}}));
    // The contact's own chat_type is ignored: a contact's chat is p2p by definition.
    EXPECT_EQ(contact_from_item({{"p2p_chat_id", "oc_2"}, {"localized_name", "李雷"}, {"chat_type", "group"}}),
              (ChatInfo{"oc_2", "李雷", "p2p", 0}));
    EXPECT_EQ(contact_from_item({{"p2p_chat_id", "oc_3"}}), (ChatInfo{"oc_3", "未知", "p2p", 0}));
    EXPECT_FALSE(contact_from_item({{"p2p_chat_id", ""}, {"localized_name", "x"}}));
    EXPECT_FALSE(contact_from_item({{"localized_name", "x"}}));
}

// Compared as dumped text, which pins the key order as well as the values. An unset needsReply
// goes out as null instead of being left out.
TEST(FeishuRecordsTest, RecordsGoOutInDeclaredOrder) {
    LarkMessage message{"om_1", "oc_1", "ou_a", "A", "hi \"there\"", true, -5, "group", std::nullopt};
    InboxCard card{"oc_1", "群", "group", {message}, ""};
    EXPECT_EQ(to_json(card).dump(),
              R"({"chatId":"oc_1","chatName":"群","chatType":"group","messages":[{"messageId":"om_1","chatId":"oc_1",)"
              R"("senderId":"ou_a","senderName":"A","content":"hi \"there\"","isMarkdown":true,"timestamp":-5,)"
              R"("chatType":"group","needsReply":null}],"draft":""})");
    EXPECT_EQ(to_json(ChatInfo{"oc_1", "n", "p2p", 0}).dump(),
              R"({"chatId":"oc_1","name":"n","chatType":"p2p","unreadCount":0})");
}

// The first message has neither isMarkdown nor needsReply: the former defaults to false, the
// latter stays unset.
TEST(FeishuRecordsTest, MessagesReadBackFromThePage) {
    Json message = {{"messageId", "om"}, {"chatId", "oc"}, {"senderId", "ou"}, {"senderName", "n"},
                    {"content", "c"},    {"timestamp", 7}, {"chatType", "p2p"}};
    auto read = read_messages(Json::array({message}));
    ASSERT_TRUE(read) << read.error();
    EXPECT_EQ(read->front(), (LarkMessage{"om", "oc", "ou", "n", "c", false, 7, "p2p", std::nullopt}));
    EXPECT_EQ(to_json(read->front())["needsReply"], nullptr);

    message["needsReply"] = true;
    message["extra"] = "ignored";
    EXPECT_EQ(read_messages(Json::array({message}))->front().needs_reply, true);

    auto missing = message;
    missing.erase("senderName");
    // The first record is valid, yet the result is an error: there are no partial lists.
    EXPECT_EQ(read_messages(Json::array({message, missing})).error(), "missing field `senderName`");
    auto wrong = message;
    wrong["timestamp"] = "7";
    // A numeric string is not converted, unlike create_time in an item from the tool.
    EXPECT_EQ(read_messages(Json::array({wrong})).error(), "invalid type: string \"7\", expected i64");
    // A record may also be an array of values in declared order, but then it needs all nine; the
    // defaults for absent fields do not apply.
    EXPECT_EQ(read_messages(Json::array({Json::array({"om", "oc"})})).error(),
              "invalid length 2, expected struct LarkMessage with 9 elements");
    auto positional = read_messages(Json::array({Json::array({"om", "oc", "ou", "n", "c", true, 1, "p2p", nullptr})}));
    ASSERT_TRUE(positional) << positional.error();
    EXPECT_TRUE(positional->front().is_markdown);
}

}  // namespace
}  // namespace murmo::feishu::types
