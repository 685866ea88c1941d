/*
 * Follows the judge from its fixed prompt to the learned words, first function by function and
 * then through inner_judge_dictionary against a fake chat server. Snapshots become numbered lines
 * of the user message, the model's answer is parsed into judge words, and filter_words reduces
 * those to the new ones. The service tests queue a reply, call judge() or failure(), and compare
 * the recorded request or the error text. Most texts are compared whole, so rewording a prompt or
 * an error means changing it here as well.
 */
#include <gtest/gtest.h>

#include "dictionary/judge.hpp"
#include "support/fake_chat_server.hpp"

namespace murmo::dictionary::judge {
namespace {

using namespace std::chrono_literals;
using test::FakeChatServer;

// Counts newlines plus one, so an empty text has one line and a final newline would count as
// starting another.
std::size_t count_lines(std::string_view text) {
    std::size_t lines = 1;
    for (char c : text) lines += c == '\n';
    return lines;
}

TEST(JudgePrompt, HasItsExactSizeAndShape) {
    // The size is in bytes, and a Chinese character takes three of them in UTF-8, so this is well
    // above the number of characters.
    EXPECT_EQ(JUDGE_SYSTEM_PROMPT.size(), 1674u);
    EXPECT_EQ(count_lines(JUDGE_SYSTEM_PROMPT), 27u);
    EXPECT_TRUE(JUDGE_SYSTEM_PROMPT.starts_with("你是 murmo 的词典管家，负责判断哪些用户修正应该加入专属词典。\n\n"));
    EXPECT_TRUE(JUDGE_SYSTEM_PROMPT.ends_with("\n- 不要返回除 JSON 之外的任何文字"));
    EXPECT_NE(JUDGE_SYSTEM_PROMPT.find("\n- 专有名词替换：\n- 术语用词：\n\n"), std::string_view::npos);
    EXPECT_NE(JUDGE_SYSTEM_PROMPT.find(R"(【输出】严格 JSON：{"words": [{"word": "React", "desc": "前端框架名"}, {"word": "GitHub"}]})"),
              std::string_view::npos);
}

TEST(JudgeRequest, UserMessageNumbersTheEditsAndKeepsTheTextUntrimmed) {
    // The injected text ends in its own newline, so three line breaks stand before the second
    // heading instead of the usual two. Edits are numbered from 1.
    EXPECT_EQ(build_user_message(" 我在用 reakt \n", {"我在用 React", "我在用 React 写"}),
              "【注入文本】\n 我在用 reakt \n\n\n【用户编辑轨迹】\n[T1] 我在用 React\n[T2] 我在用 React 写");
    // A line break inside an edit is passed on as it is, without a number of its own.
    EXPECT_EQ(build_user_message("x", {"a\nb"}), "【注入文本】\nx\n\n【用户编辑轨迹】\n[T1] a\nb");
}

TEST(ParseReply, ReadsTheWordsInsideWhateverTheModelWrappedThemIn) {
    const JudgeReply react{{{"React", "前端框架名"}}};
    // Expected both when desc is missing and when it is null; the two must read the same.
    const JudgeReply plain{{{"A", std::nullopt}}};
    const std::pair<std::string, JudgeReply> cases[] = {
        {R"({"words":[{"word":"React","desc":"前端框架名"}]})", react},
        {"```json\n{\"words\": [\n  {\"word\": \"A\"}\n]}\n```", plain},
        {"  ```\n{\"words\":[{\"word\":\"A\"}]}\n```\n", plain},
        {"Here you go: {\"words\":[{\"word\":\"A\"}]} -- hope that helps", plain},
        // The upper-case word stays inside the fence; only the brace slice reads it.
        {"```JSON\n{\"words\":[{\"word\":\"A\"}]}\n```", plain},
        {"{}", JudgeReply{}},
        {R"({"words":[],"note":"unknown keys are ignored"})", JudgeReply{}},
        {R"({"words":[{"word":"A","desc":null}]})", plain},
    };
    for (const auto& [content, expected] : cases) {
        auto reply = parse_reply(content);
        ASSERT_TRUE(reply) << content << "\n" << reply.error().to_string();
        EXPECT_EQ(*reply, expected) << content;
    }
}

TEST(ParseReply, FailsWithTheFirstTwoHundredCharacters) {
    std::string chinese;
    // 200 copies of one character and then 50 of another, so a cut in the wrong place shows. Each
    // takes three bytes: the expected text is 600 bytes long, while a cut at 200 bytes would end
    // two bytes into the 67th character.
    for (int i = 0; i < 250; ++i) chinese += i < 200 ? "字" : "尾";
    // In "} nothing {" the last closing brace comes before the first opening one, so there is no
    // slice between braces to try.
    const std::pair<std::string, std::string> cases[] = {
        // A word object without its word fails every way.
        {R"({"words":[{"desc":"x"}]})", R"(judge could not parse reply: {"words":[{"desc":"x"}]})"},
        // So does a repeated key.
        {R"({"words":[],"words":[]})", R"(judge could not parse reply: {"words":[],"words":[]})"},
        {"", "judge could not parse reply: "},
        {"} nothing {", "judge could not parse reply: } nothing {"},
        {chinese, "judge could not parse reply: " + chinese.substr(0, 200 * 3)},
    };
    for (const auto& [content, message] : cases) {
        auto reply = parse_reply(content);
        ASSERT_FALSE(reply) << content;
        EXPECT_EQ(reply.error(), AppError::polish(message));
    }
}

TEST(FilterWords, KeepsNewWordsInTheJudgesOrderAndCase) {
    struct Case {
        std::string name;
        std::vector<JudgeWord> words;
        std::vector<std::string> existing;
        std::vector<LearnedWord> learned;
    };
    const Case cases[] = {
        {"seven new words: the first five",
         {{"a"}, {"b"}, {"c"}, {"d"}, {"e"}, {"f"}, {"g"}},
         {},
         {{"a"}, {"b"}, {"c"}, {"d"}, {"e"}}},
        {"known in another case and with spaces", {{" React ", "x"}, {"Vue"}}, {"react"}, {{"Vue"}}},
        {"the same word twice in one reply", {{"GitHub", "代码托管"}, {"github"}}, {}, {{"GitHub", "代码托管"}}},
        {"full Unicode case", {{"äpfel"}, {"ΟΔΟΣ"}}, {"ÄPFEL", "οδος"}, {}},
        {"blank words skipped, descriptions trimmed or dropped",
         {{"  "}, {"\u3000Kubernetes\u3000", "  容器编排 "}, {"Rust", "   "}},
         {},
         {{"Kubernetes", "容器编排"}, {"Rust", std::nullopt}}},
        {"known words do not count toward the five",
         {{"x"}, {"a"}, {"b"}, {"c"}, {"d"}, {"e"}, {"f"}},
         {"X"},
         {{"a"}, {"b"}, {"c"}, {"d"}, {"e"}}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(filter_words(c.words, c.existing), c.learned) << c.name;
    }
}

class JudgeServiceTest : public ::testing::Test {
protected:
    // The key and the limits are read from the fixture at each call, so a test changes them before
    // calling. The injected text is the same throughout.
    Result<std::vector<LearnedWord>> judge(std::vector<std::string> snapshots = {"我在用 React 写前端"},
                                           std::vector<std::string> existing = {}) {
        return inner_judge_dictionary(server.base_url(), "judge-model", key, "我在用 reakt 写前端", snapshots, existing,
                                      limits);
    }
    // An unexpected success comes back as a text too, so it shows up as a mismatch in the
    // comparison.
    std::string failure() {
        auto result = judge();
        return result ? "no failure" : result.error().to_string();
    }

    FakeChatServer server;
    // The expected header and the redaction case spell this value out, so they have to change
    // along with it.
    std::string key = "sk-judge-secret-key";
    polish::ClientLimits limits;
};

TEST_F(JudgeServiceTest, SendsTheExactRequestAndFiltersTheAnswer) {
    // The second word is already in the dictionary list passed below, so only React is learned.
    server.enqueue(FakeChatServer::text(R"({"words":[{"word":"React","desc":"前端框架名"},{"word":"写"}]})"));
    auto learned = judge({"我在用 React", "我在用 React 写前端"}, {"写"});
    ASSERT_TRUE(learned) << learned.error().to_string();
    EXPECT_EQ(*learned, (std::vector<LearnedWord>{{"React", "前端框架名"}}));

    ASSERT_EQ(server.request_count(), 1u);
    const auto request = server.requests()[0];
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.path, "/v1/chat/completions");
    EXPECT_EQ(request.header("authorization"), "Bearer sk-judge-secret-key");
    EXPECT_EQ(request.header("content-type"), "application/json");
    const std::string user = "【注入文本】\n我在用 reakt 写前端\n\n【用户编辑轨迹】\n[T1] 我在用 React\n[T2] 我在用 React 写前端";
    // Compared as text: the order of the keys and the form 0.0 are part of the check. dump()
    // supplies the quotes and escapes for the two messages.
    EXPECT_EQ(request.body, R"({"model":"judge-model","messages":[{"role":"system","content":)" +
                                Json(std::string(JUDGE_SYSTEM_PROMPT)).dump() + R"(},{"role":"user","content":)" +
                                Json(user).dump() +
                                R"(}],"temperature":0.0,"response_format":{"type":"json_object"}})");
}

TEST_F(JudgeServiceTest, NothingToJudgeOrNoCredentialsSendsNothing) {
    auto none = judge({});
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->empty());
    // Each round blanks one of the three credentials and leaves the others filled, so each must be
    // enough on its own to stop the call. Comparing with a std::string compares the characters,
    // not the pointers.
    for (auto* blank : {"base", "model", "key"}) {
        const std::string b = blank == std::string("base") ? "" : server.base_url();
        const std::string m = blank == std::string("model") ? "" : "m";
        const std::string k = blank == std::string("key") ? "" : "k";
        auto result = inner_judge_dictionary(b, m, k, "x", {"y"}, {});
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().to_string(), "Polish error: judge: missing AI credentials (base_url / model / api_key)");
    }
    // One check at the end covers the empty snapshot list and all three rounds.
    EXPECT_EQ(server.request_count(), 0u);
}

TEST_F(JudgeServiceTest, EveryFailureHasItsText) {
    // The cases go from a bad HTTP status through a broken envelope to an unreadable answer. Null
    // or missing content counts as empty content, while an empty string gets as far as the parser
    // and fails there. Columns count from 1: in the duplicate case, 23 is the closing quote of the
    // second "choices".
    const std::pair<test::ChatReply, std::string> cases[] = {
        {FakeChatServer::error(401, R"({"error":{"message":"Invalid API key"}})", "application/json"),
         R"(Polish error: judge 401 Unauthorized: {"error":{"message":"Invalid API key"}})"},
        // A service that echoes the key back does not get it into the text.
        {FakeChatServer::error(401, R"({"error":"bad key sk-judge-secret-key"})", "application/json"),
         R"(Polish error: judge 401 Unauthorized: {"error":"bad key [redacted]"})"},
        {FakeChatServer::error(500, "upstream down"), "Polish error: judge 500 Internal Server Error: upstream down"},
        {FakeChatServer::json("<html>"), "Polish error: judge parse envelope: expected value at line 1 column 1"},
        {FakeChatServer::json("{}"), "Polish error: judge parse envelope: missing field `choices` at line 1 column 2"},
        {FakeChatServer::json(R"({"choices":[],"choices":[]})"),
         "Polish error: judge parse envelope: duplicate field `choices` at line 1 column 23"},
        {FakeChatServer::json(R"({"choices":[]})"), "Polish error: judge empty content"},
        {FakeChatServer::json(R"({"choices":[{"message":{"content":null}}]})"), "Polish error: judge empty content"},
        {FakeChatServer::json(R"({"choices":[{"message":{"role":"assistant"}}]})"), "Polish error: judge empty content"},
        {FakeChatServer::text(""), "Polish error: judge could not parse reply: "},
        {FakeChatServer::text("I cannot help"), "Polish error: judge could not parse reply: I cannot help"},
    };
    // Each reply is queued just before its own request, so a case cannot receive the answer meant
    // for another.
    for (const auto& [reply, text] : cases) {
        server.enqueue(reply);
        EXPECT_EQ(failure(), text);
    }
}

TEST_F(JudgeServiceTest, AFencedAnswerIsRead) {
    server.enqueue(FakeChatServer::text("```json\n{\"words\":[{\"word\":\"React\"}]}\n```"));
    auto learned = judge();
    ASSERT_TRUE(learned) << learned.error().to_string();
    EXPECT_EQ(*learned, (std::vector<LearnedWord>{{"React", std::nullopt}}));
}

TEST_F(JudgeServiceTest, AStalledOrUnreachableServiceEndsWithinTheBounds) {
    // Long enough for the stand-in's headers and first bytes to arrive on a loaded machine, so
    // that the stall in the body is what the bound ends.
    limits.request_timeout = 3s;
    // The start of the body is sent and then nothing for 60 s, so the 3 s limit expires while the
    // body is being read. The "read body" prefix below shows that the headers had arrived.
    server.enqueue(FakeChatServer::stall(60s, {R"({"choices":[)"}));
    const auto stalled = failure();
    EXPECT_TRUE(stalled.starts_with("Polish error: judge read body: ")) << stalled;

    // The body limit, not the stall's short bound, decides this one, however loaded the
    // machine is.
    limits.request_timeout = polish::ClientLimits{}.request_timeout;
    // The 200 characters of content alone exceed the 64 bytes, whatever the envelope adds.
    limits.max_body_bytes = 64;
    server.enqueue(FakeChatServer::text(std::string(200, 'x')));
    EXPECT_EQ(failure(), "Polish error: judge read body: response body exceeds the limit of 64 bytes");

    // With the server gone the request fails before there is a body, hence the "http" prefix
    // instead of "read body".
    server.stop();
    const auto refused = failure();
    EXPECT_TRUE(refused.starts_with("Polish error: judge http: ")) << refused;
}

}  // namespace
}  // namespace murmo::dictionary::judge
