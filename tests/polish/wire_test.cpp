/*
 * Checks the JSON text of outgoing chat requests and the decoding of replies and settings.
 * Requests are compared as whole strings, so key order, number format and the absence of unset
 * optional keys are all part of what is fixed here. The decoders give either a value or an error
 * text, and the tests look at the result's truth value before they use one or the other. String
 * escaping and float formatting are also tested directly.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "polish/wire.hpp"

namespace murmo::polish {
namespace {

TEST(RequestBodies, KeysInDeclaredOrderAndTemperaturesAsWritten) {
    ChatRequest polish;
    polish.model = "m";
    // The content holds quotes, a backslash and line breaks, which must come out escaped so that
    // the message stays one JSON string.
    polish.messages = {{"system", "S"}, {"user", "<transcription>\n\"hi\"\\\n</transcription>"}};
    polish.temperature = 0.0f;
    polish.thinking = ThinkingConfig{"disabled"};
    EXPECT_EQ(to_json_text(polish),
              R"({"model":"m","messages":[{"role":"system","content":"S"},)"
              R"({"role":"user","content":"<transcription>\n\"hi\"\\\n</transcription>"}],)"
              R"("temperature":0.0,"thinking":{"type":"disabled"}})");

    // As a double, 0.3f is about 0.30000001192. The expected "0.3" therefore needs the shortest
    // digits that give the float back, not a plain widening.
    polish.temperature = 0.3f;
    // An unset thinking option leaves its key out altogether instead of writing null.
    polish.thinking.reset();
    polish.messages.resize(1);
    EXPECT_EQ(to_json_text(polish), R"({"model":"m","messages":[{"role":"system","content":"S"}],"temperature":0.3})");

    ChatStreamRequest stream{"m", {{"user", "你好\t\x01"}}, 0.7f, true};
    EXPECT_EQ(to_json_text(stream),
              "{\"model\":\"m\",\"messages\":[{\"role\":\"user\",\"content\":\"你好\\t\\u0001\"}],"
              "\"temperature\":0.7,\"stream\":true}");
}

TEST(RequestBodies, ToolMessagesTakeTheirThreeShapes) {
    ChatStreamToolsRequest request;
    request.model = "m";
    request.temperature = 0.7f;
    request.messages.push_back({ChatMessageV2::Text{"user", "list"}});
    // With no content the "content" key is absent. The arguments are JSON carried inside a string,
    // so their quotes are escaped: {"p":"/"} is written as "{\"p\":\"/\"}".
    request.messages.push_back(
        {ChatMessageV2::AssistantCalls{"assistant", std::nullopt, {{"c1", "function", {"ls", R"({"p":"/"})"}}}}});
    // An empty call list is still written as [], which keeps this shape apart from a plain text
    // message.
    request.messages.push_back({ChatMessageV2::AssistantCalls{"assistant", "ok", {}}});
    request.messages.push_back({ChatMessageV2::ToolOutput{"tool", "c1", "a\nb"}});
    EXPECT_EQ(to_json_text(request),
              R"({"model":"m","messages":[{"role":"user","content":"list"},)"
              R"({"role":"assistant","tool_calls":[{"id":"c1","type":"function","function":{"name":"ls","arguments":"{\"p\":\"/\"}"}}]},)"
              R"({"role":"assistant","content":"ok","tool_calls":[]},)"
              R"({"role":"tool","tool_call_id":"c1","content":"a\nb"}],"temperature":0.7,"stream":true})");

    // The first body had neither "tools" nor "tool_choice", since both were unset. Only the text
    // message is kept here so that the second body shows just those two keys, placed after
    // "stream".
    request.messages.resize(1);
    // A tool is given as finished JSON text and goes into the array as it stands. Quoting it like
    // a message would turn the object into a string.
    request.tools = {R"({"type":"function","function":{"name":"ls"}})"};
    request.tool_choice = "auto";
    EXPECT_EQ(to_json_text(request),
              R"({"model":"m","messages":[{"role":"user","content":"list"}],"temperature":0.7,"stream":true,)"
              R"("tools":[{"type":"function","function":{"name":"ls"}}],"tool_choice":"auto"})");
}

TEST(RequestBodies, MalformedUtf8IsReplacedNotPassedOn) {
    std::string out;
    // The literals are split because a hex escape takes as many hex digits as follow: without the
    // gap, "\xffb" would be read as one escape.
    append_json_string(out, "a\xff" "b\xe4\xbd" "c");
    // The lone 0xff gives one replacement character. The cut-off sequence e4 bd gives two, one for
    // each byte, and the letters around them survive.
    EXPECT_EQ(out, "\"a\xEF\xBF\xBD" "b\xEF\xBF\xBD\xEF\xBF\xBD" "c\"");
    // A whole number keeps its ".0", so the value still reads as a float.
    EXPECT_EQ(format_f32(1.0f), "1.0");
    EXPECT_EQ(format_f32(0.7f), "0.7");
}

TEST(PolishResultJson, KeysInDeclaredOrder) {
    EXPECT_EQ(to_json_text(PolishResult{"a", "b", 12}), R"({"raw":"a","polished":"b","duration_ms":12})");
}

TEST(ReplyDecoding, ChatResponseCases) {
    using Contents = std::vector<std::optional<std::string>>;
    struct Case {
        std::string body;
        // Two levels of absence: no list at all means the body must be refused, while an empty
        // element inside the list means that choice has a missing or null content.
        std::optional<Contents> contents;  // none: fails
        std::string error_start;
    };
    // Unknown keys such as "id" and "usage" are accepted, but a repeated known key is an error. In
    // the case without choices, column 10 is the closing brace of the ten-character body, where
    // the absence becomes certain.
    const std::vector<Case> cases = {
        {R"({"choices":[{"message":{"content":"x"}},{"message":{}}]})", Contents{"x", std::nullopt}, ""},
        {R"({"id":"1","choices":[{"message":{"content":null,"role":"assistant"}}],"usage":{}})", Contents{std::nullopt}, ""},
        {R"({"choices":[]})", Contents{}, ""},
        {R"({"id":"1"})", std::nullopt, "missing field `choices` at line 1 column 10"},
        {R"({"choices":[{"message":{"content":"a","content":"b"}}]})", std::nullopt, "duplicate field `content`"},
        {R"({"choices":[],"choices":[]})", std::nullopt, "duplicate field `choices`"},
        {R"({"choices":[{}]})", std::nullopt, "missing field `message`"},
        {R"({"choices":[{"message":{"content":5}}]})", std::nullopt, "invalid type: integer `5`, expected a string"},
        {"{not json", std::nullopt, "key must be a string"},
        {R"({"choices":[]} x)", std::nullopt, "trailing characters"},
    };
    for (const auto& c : cases) {
        auto decoded = decode_chat_response(c.body);
        if (!c.contents) {
            ASSERT_FALSE(decoded) << c.body;
            // Only the start is compared, so an error may go on with its position in the text.
            EXPECT_TRUE(decoded.error().starts_with(c.error_start)) << decoded.error();
            continue;
        }
        ASSERT_TRUE(decoded) << c.body << ": " << decoded.error();
        std::vector<std::optional<std::string>> contents;
        for (const auto& choice : decoded->choices) contents.push_back(choice.message.content);
        EXPECT_EQ(contents, *c.contents) << c.body;
    }
}

TEST(ReplyDecoding, StreamChunkDefaultsAndToolFragments) {
    auto empty = decode_stream_chunk(R"({"id":"x","object":"chat.completion.chunk"})");
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->choices.empty());

    // The second choice carries two tool call fragments. The first has no index and gets 0; its
    // arguments decode to the two characters {", which is not valid JSON alone and must be kept as
    // plain text.
    auto chunk = decode_stream_chunk(
        R"({"choices":[{"index":0},{"delta":{"content":null,"tool_calls":[{"id":"c","function":{"arguments":"{\""}},{"index":2,"type":"function"}]}}]})");
    ASSERT_TRUE(chunk) << chunk.error();
    ASSERT_EQ(chunk->choices.size(), 2u);
    EXPECT_FALSE(chunk->choices[0].delta.content);
    const auto& calls = chunk->choices[1].delta.tool_calls.value();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].index, 0u);
    EXPECT_EQ(calls[0].id, "c");
    EXPECT_EQ(calls[0].function->arguments, "{\"");
    EXPECT_FALSE(calls[0].function->name);
    EXPECT_EQ(calls[1].index, 2u);
    // A fragment without "function" leaves it empty; callers must test it before reading a name or
    // arguments.
    EXPECT_FALSE(calls[1].function);

    EXPECT_FALSE(decode_stream_chunk(R"({"choices":[{"delta":{"content":"a","content":"b"}}]})"));
    // A negative index fails the whole chunk rather than being wrapped or dropped.
    EXPECT_FALSE(decode_stream_chunk(R"({"choices":[{"delta":{"tool_calls":[{"index":-1}]}}]})"));
}

TEST(PolishConfigReading, SwitchesRequiredPromptOptional) {
    // The extra key "other" is ignored.
    auto full = decode_polish_config(Json{{"enable_punctuation", true},
                                          {"enable_formatting", false},
                                          {"enable_filler_removal", true},
                                          {"custom_prompt", "P"},
                                          {"other", 1}});
    ASSERT_TRUE(full) << full.error();
    EXPECT_EQ(*full, (PolishConfig{true, false, true, "P"}));

    auto no_prompt = decode_polish_config(
        Json{{"enable_punctuation", true}, {"enable_formatting", true}, {"enable_filler_removal", true}});
    ASSERT_TRUE(no_prompt);
    EXPECT_EQ(no_prompt->custom_prompt, "");

    // With several switches missing the first in key order is named.
    EXPECT_EQ(decode_polish_config(Json{{"enable_filler_removal", true}}).error(), "missing field `enable_punctuation`");
    EXPECT_EQ(decode_polish_config(Json{{"enable_punctuation", true}, {"enable_filler_removal", true}}).error(),
              "missing field `enable_formatting`");
    // The wrong type is reported although two other switches are missing as well, so a bad value
    // is met before the search for absent keys ends.
    EXPECT_EQ(decode_polish_config(Json{{"enable_punctuation", "yes"}}).error(),
              "invalid type: string \"yes\", expected a boolean");
}

}  // namespace
}  // namespace murmo::polish
