/*
 * Builds invoke requests by hand, reads them through Args and compares each refusal with its full
 * expected text. A typed getter answers either the value or an error that names the argument, the
 * command and the reason. The texts are compared whole, so rewording a message in the argument
 * reader fails these tests.
 */
#include <gtest/gtest.h>

#include "framework/command.hpp"

namespace murmo::framework {
namespace {

// The default command is the one named in the number tests' expected texts. Fields not set here
// keep their defaults; a test that needs another payload kind changes the returned request.
InvokeRequest request_with(Json args, std::string command = "terminal_resize") {
    InvokeRequest request;
    request.command = std::move(command);
    request.args = std::move(args);
    return request;
}

TEST(ArgsTest, MismatchTextsFollowTheJsonReader) {
    struct Case {
        Json value;
        std::string expected;
    };
    // An integer outside the range is an "invalid value", while any other JSON kind is an "invalid
    // type". The kind decides before the value does: 3.0 is refused as floating point although it
    // is a whole number in range.
    const Case cases[] = {
        {70000, "invalid args `cols` for command `terminal_resize`: invalid value: integer `70000`, expected u16"},
        {-1, "invalid args `cols` for command `terminal_resize`: invalid value: integer `-1`, expected u16"},
        {1.5, "invalid args `cols` for command `terminal_resize`: invalid type: floating point `1.5`, expected u16"},
        {3.0, "invalid args `cols` for command `terminal_resize`: invalid type: floating point `3.0`, expected u16"},
        {"80", "invalid args `cols` for command `terminal_resize`: invalid type: string \"80\", expected u16"},
        {true, "invalid args `cols` for command `terminal_resize`: invalid type: boolean `true`, expected u16"},
        {nullptr, "invalid args `cols` for command `terminal_resize`: invalid type: null, expected u16"},
        {Json::array(), "invalid args `cols` for command `terminal_resize`: invalid type: sequence, expected u16"},
        {Json::object(), "invalid args `cols` for command `terminal_resize`: invalid type: map, expected u16"},
    };
    for (const auto& [value, expected] : cases) {
        auto request = request_with({{"cols", value}});
        auto cols = Args(request).u16("cols");
        ASSERT_FALSE(cols) << value;
        EXPECT_EQ(cols.error().text(), expected);
    }
    // 65535 is the largest u16, so it must pass where 70000 above does not.
    auto request = request_with({{"cols", 65535}});
    EXPECT_EQ(Args(request).u16("cols").value(), 65535);
}

TEST(ArgsTest, MissingKeyAndBytesPayload) {
    auto request = request_with({{"provider", "openai"}}, "set_api_key");
    auto key = Args(request).string("key");
    ASSERT_FALSE(key);
    EXPECT_EQ(key.error().text(),
              "invalid args `key` for command `set_api_key`: command set_api_key missing required key key");

    // The request still holds `provider`, yet reading it now fails: the payload kind is checked
    // before the key is looked up.
    request.bytes_payload = true;
    auto provider = Args(request).string("provider");
    ASSERT_FALSE(provider);
    EXPECT_EQ(provider.error().text(),
              "invalid args `provider` for command `set_api_key`: command set_api_key expected a value for key "
              "provider but the IPC call used a bytes payload");
}

// Absent and null both succeed with no value, so a caller cannot tell them apart. This differs
// from u16, which refuses null.
TEST(ArgsTest, OptionalStringTreatsAbsentAndNullAlike) {
    auto absent = request_with(Json::object(), "feishu_fetch_messages");
    auto null = request_with({{"chatName", nullptr}}, "feishu_fetch_messages");
    auto given = request_with({{"chatName", "团队"}}, "feishu_fetch_messages");
    EXPECT_EQ(Args(absent).optional_string("chatName").value(), std::nullopt);
    EXPECT_EQ(Args(null).optional_string("chatName").value(), std::nullopt);
    EXPECT_EQ(Args(given).optional_string("chatName").value(), "团队");
}

TEST(ArgsTest, ListsCheckEveryItem) {
    // 104 and 105 fit a u8 and 256 is one past its maximum, so one bad item fails the whole list.
    // The message names the list and the item's value, not its position.
    auto request = request_with({{"data", {104, 105, 256}}}, "terminal_write");
    auto bytes = Args(request).byte_list("data");
    ASSERT_FALSE(bytes);
    EXPECT_EQ(bytes.error().text(),
              "invalid args `data` for command `terminal_write`: invalid value: integer `256`, expected u8");

    auto words = request_with({{"words", {"a", 1}}}, "export_dictionary");
    auto list = Args(words).string_list("words");
    ASSERT_FALSE(list);
    EXPECT_EQ(list.error().text(),
              "invalid args `words` for command `export_dictionary`: invalid type: integer `1`, expected a string");
}

}  // namespace
}  // namespace murmo::framework
