/*
 * Runs the chat client against a local fake server and checks the requests it sends, how it reads
 * plain and streamed replies, and how it words failures. Replies are queued on the server and used
 * up in order, one for each request, and the requests are kept for comparison. Streamed calls also
 * emit chat:delta events through a headless app, which keeps them for the whole test, so a later
 * call is judged from the count before it. Tests of time and size bounds pass their own small
 * limits.
 */
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <future>
#include <string>
#include <vector>

#include "polish/client.hpp"
#include "polish/prompt.hpp"
#include "support/eventually.hpp"
#include "support/fake_chat_server.hpp"
#include "support/headless_app.hpp"

namespace murmo::polish {
namespace {

using test::FakeChatServer;
using ordered = nlohmann::ordered_json;

// One key for all clients here, so that a test can look for it in the request header, where it
// belongs, and in error texts, where it must not be.
constexpr const char* kKey = "sk-test-0123456789";

class PolishClientTest : public ::testing::Test {
protected:
    // Builds a new client each time, so limits changed between two calls hold from the next call
    // on.
    PolishClient client(ClientLimits limits = {}) const { return PolishClient(server.base_url(), "gpt-x", kKey, limits); }
    Result<PolishResult> polish(std::string_view text, const PolishConfig& config = {},
                                const std::vector<std::string>& words = {}) const {
        // The three left out are the context, profile and clipboard hints, in the order in which
        // they would follow the system prompt.
        return client().polish(text, config, words, std::nullopt, std::nullopt, std::nullopt);
    }
    // The deltas emitted so far, as (accumulated, delta) pairs.
    std::vector<std::pair<std::string, std::string>> deltas() const {
        // Goes through all events since the test began and checks each one's name and window on
        // the way, so an event of another kind fails any test that reads the deltas. The checks
        // are EXPECT and not ASSERT, because ASSERT can be used only in functions that return
        // void.
        std::vector<std::pair<std::string, std::string>> seen;
        for (const auto& event : harness.backend().events()) {
            EXPECT_EQ(event.event, "chat:delta");
            // Only the chat window's page shows the reply.
            EXPECT_EQ(event.label, std::optional<std::string>("chat"));
            seen.emplace_back(event.payload.at("accumulated"), event.payload.at("delta"));
        }
        return seen;
    }
    // The deltas emitted from the n-th on.
    std::vector<std::pair<std::string, std::string>> deltas_from(std::size_t first) const {
        auto seen = deltas();
        // The bound keeps the erase inside the list: with 3 events seen and first at 5, all 3 go
        // and the result is empty, where an unbounded step would pass the end.
        seen.erase(seen.begin(), seen.begin() + static_cast<std::ptrdiff_t>(std::min(first, seen.size())));
        return seen;
    }

    FakeChatServer server;
    // mutable lets the const helpers above use it as a non-const object.
    mutable test::HeadlessApp harness;
};

TEST_F(PolishClientTest, PolishSendsTheExactRequestAndReturnsTheReply) {
    server.enqueue(FakeChatServer::text("整理后的文本"));
    auto result = client().polish("原始 \"文本\"", PolishConfig{true, true, true, ""}, {"A", "B（D）"}, "## 当前上下文",
                                  std::nullopt, "");
    ASSERT_TRUE(result) << result.error().to_string();
    EXPECT_EQ(result->raw, "原始 \"文本\"");
    EXPECT_EQ(result->polished, "整理后的文本");
    EXPECT_LT(result->duration_ms, 5000u);

    ASSERT_EQ(server.request_count(), 1u);
    const auto request = server.requests()[0];
    EXPECT_EQ(request.path, "/v1/chat/completions");
    EXPECT_EQ(request.header("authorization"), std::string("Bearer ") + kKey);
    EXPECT_EQ(request.header("content-type"), "application/json");
    // Only a streamed call asks for an event stream.
    EXPECT_EQ(request.header("accept").find("text/event-stream"), std::string::npos);

    // Of the hints only the context shows: the missing profile and the empty clipboard text add
    // nothing, not even a blank line.
    const std::string system = prompt::build_polish_prompt("", {"A", "B（D）"}) + "\n\n## 当前上下文";
    // ordered_json keeps the keys as written here, so comparing the dumped text also fixes their
    // order in the request; the plain json type would sort them.
    ordered expected = {{"model", "gpt-x"},
                        {"messages",
                         {{{"role", "system"}, {"content", system}},
                          {{"role", "user"}, {"content", "<transcription>\n原始 \"文本\"\n</transcription>"}}}},
                        {"temperature", 0.0},
                        {"thinking", {{"type", "disabled"}}}};
    EXPECT_EQ(request.body, expected.dump());
}

TEST_F(PolishClientTest, CustomPromptPlaceholderAndHintsInOrder) {
    server.enqueue(FakeChatServer::text("ok"));
    // The prompt holds the placeholder twice and the text holds it once, so a replacement that
    // began again from the front would keep finding it.
    auto result = client().polish("T{{text}}", PolishConfig{false, false, false, "Fix {{text}} / {{text}}"}, {},
                                  "ctx", "profile", "clip");
    ASSERT_TRUE(result);
    auto body = Json::parse(server.body(0));
    // The inserted text is not searched again for the placeholder.
    EXPECT_EQ(body["messages"][0]["content"], "Fix T{{text}} / T{{text}}\n\nctx\n\nprofile\n\nclip");
}

TEST_F(PolishClientTest, ReplyShapesAndFailures) {
    struct Case {
        test::ChatReply reply;
        std::optional<std::string> polished;  // none: fails with `error`
        std::string error;
    };
    std::vector<Case> cases;
    // An empty content is a reply and is returned as it is. Without a choice, or with a null or
    // absent content, the text that was sent comes back instead.
    cases.push_back({FakeChatServer::json(R"({"choices":[{"message":{"content":""}}]})"), "", ""});
    cases.push_back({FakeChatServer::json(R"({"choices":[]})"), "raw", ""});
    cases.push_back({FakeChatServer::json(R"({"choices":[{"message":{"content":null}}]})"), "raw", ""});
    cases.push_back({FakeChatServer::json(R"({"choices":[{"message":{"role":"assistant"}}]})"), "raw", ""});
    // Only the first choice counts, and the spaces around its text are kept.
    cases.push_back({FakeChatServer::json(R"({"choices":[{"message":{"content":" x "}},{"message":{}}]})"), " x ", ""});
    // The column is where the reader noticed the fault: the object is 14 characters long, and that
    // the field is missing is known only at its closing brace.
    cases.push_back({FakeChatServer::json(R"({"object":"x"})"), std::nullopt,
                     "Polish error: error decoding response body: missing field `choices` at line 1 column 14"});
    // Column 47 is the end of the second "content" key, so the repeated key is refused before its
    // value is read.
    cases.push_back({FakeChatServer::json(R"({"choices":[{"message":{"content":"a","content":"b"}}]})"), std::nullopt,
                     "Polish error: error decoding response body: duplicate field `content` at line 1 column 47"});
    // The "[" is the 13th character, so the first one that cannot start a value is the "o" at 14.
    cases.push_back({FakeChatServer::json("{\"choices\": [oops"), std::nullopt,
                     "Polish error: error decoding response body: expected value at line 1 column 14"});
    cases.push_back({FakeChatServer::error(500, "boom"), std::nullopt, "Polish error: API error 500 Internal Server Error: boom"});
    // A 4xx with a JSON body that would decode is still a failure.
    cases.push_back({FakeChatServer::error(401, R"({"choices":[]})", "application/json"), std::nullopt,
                     R"(Polish error: API error 401 Unauthorized: {"choices":[]})"});
    // The replies are moved out here, so the loop below may use only polished and error. It relies
    // on the server answering in the order of the queue.
    for (auto& c : cases) server.enqueue(std::move(c.reply));
    for (const auto& c : cases) {
        auto result = polish("raw");
        // An expected empty text is still a value, so the first case goes this way and not to the
        // failures.
        if (c.polished) {
            ASSERT_TRUE(result) << result.error().to_string();
            EXPECT_EQ(result->polished, *c.polished);
        } else {
            ASSERT_FALSE(result);
            EXPECT_EQ(result.error().kind(), ErrorKind::Polish);
            EXPECT_EQ(result.error().to_string(), c.error);
        }
    }
}

TEST_F(PolishClientTest, TranslateUsesTheTranslatorPromptWithoutThinking) {
    server.enqueue(FakeChatServer::text("Hello"));
    auto result = client().translate("你好", "en-US");
    ASSERT_TRUE(result);
    // The duration differs from run to run, so it is taken from the result itself; only the two
    // texts are really compared.
    EXPECT_EQ(*result, (PolishResult{"你好", "Hello", result->duration_ms}));
    ordered expected = {{"model", "gpt-x"},
                        {"messages",
                         {{{"role", "system"}, {"content", prompt::build_translation_prompt("en-US")}},
                          {{"role", "user"}, {"content", "<text>\n你好\n</text>"}}}},
                        {"temperature", 0.3}};
    // 0.3 as a 32-bit float is written "0.3", the same text as the double.
    EXPECT_EQ(server.body(0), expected.dump());

    // As with polishing, a reply without a choice gives back the text that was sent.
    server.enqueue(FakeChatServer::json(R"({"choices":[]})"));
    EXPECT_EQ(client().translate("你好", "ja")->polished, "你好");
}

TEST_F(PolishClientTest, BaseUrlIsUsedAsGiven) {
    FakeChatServer slashed("/v1/");
    slashed.enqueue(FakeChatServer::text("ok"));
    PolishClient with_slash(slashed.base_url(), "m", kKey);
    ASSERT_TRUE(with_slash.polish("t", {}, {}, std::nullopt, std::nullopt, std::nullopt));
    // The path is appended as it is: "/v1/" and "/chat/completions" keep both slashes.
    EXPECT_EQ(slashed.requests().at(0).path, "/v1//chat/completions");
}

TEST_F(PolishClientTest, TheKeyNeverAppearsInErrorTexts) {
    // The service repeats the key in its own error text, which the client passes on. Only the key
    // may be replaced, so that the rest of the message stays readable.
    server.enqueue(FakeChatServer::error(401, std::string("Incorrect API key provided: ") + kKey));
    auto result = polish("raw");
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().detail(), "API error 401 Unauthorized: Incorrect API key provided: [redacted]");
}

TEST_F(PolishClientTest, UnreachableServiceGivesTheTransportText) {
    // Taken before the stop, to compare with the start of the error text.
    const auto base = server.base_url();
    server.stop();
    auto result = PolishClient(base, "m", kKey).polish("t", {}, {}, std::nullopt, std::nullopt, std::nullopt);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind(), ErrorKind::Polish);
    // Only the start is compared; what follows the address is the transport's own wording.
    EXPECT_TRUE(result.error().detail().starts_with(base + "/chat/completions: ")) << result.error().detail();
    EXPECT_EQ(result.error().detail().find(kKey), std::string::npos);
}

TEST_F(PolishClientTest, AStalledServiceEndsWithinTheBounds) {
    ClientLimits limits;
    // Both bounds are far below the 20 s for which the server stalls, so an end within 5 s shows
    // that the client gave up and not that the server went on.
    limits.request_timeout = std::chrono::milliseconds(400);
    limits.stream_idle_timeout = std::chrono::milliseconds(400);

    server.enqueue(FakeChatServer::stall(std::chrono::seconds(20)));
    auto started = std::chrono::steady_clock::now();
    auto plain = client(limits).polish("t", {}, {}, std::nullopt, std::nullopt, std::nullopt);
    ASSERT_FALSE(plain);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));

    // One piece arrives before the silence. It has been shown even though the call as a whole
    // fails.
    server.enqueue(FakeChatServer::stall(std::chrono::seconds(20), {FakeChatServer::event(FakeChatServer::content_chunk("partial"))}));
    started = std::chrono::steady_clock::now();
    auto streamed = client(limits).chat_stream(harness.app(), std::nullopt, std::nullopt, {{"user", "hi"}}, nullptr);
    ASSERT_FALSE(streamed);
    EXPECT_TRUE(streamed.error().detail().starts_with("stream error: ")) << streamed.error().detail();
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
    EXPECT_EQ(deltas(), (std::vector<std::pair<std::string, std::string>>{{"partial", "partial"}}));
}

TEST_F(PolishClientTest, RepliesAreReadOnlyUpToTheirBounds) {
    ClientLimits limits;
    limits.max_body_bytes = 64;
    limits.max_event_bytes = 64;

    // The 100 characters alone pass the 64 bytes. The call then fails; it does not return a
    // shortened text.
    server.enqueue(FakeChatServer::text(std::string(100, 'x')));
    auto big = client(limits).polish("t", {}, {}, std::nullopt, std::nullopt, std::nullopt);
    ASSERT_FALSE(big);
    EXPECT_EQ(big.error().detail(), "error reading response body: response body exceeds the limit of 64 bytes");

    // An error body past the bound is not read: the message carries no body.
    server.enqueue(FakeChatServer::error(502, std::string(100, 'y')));
    auto bad_gateway = client(limits).chat_stream(harness.app(), std::nullopt, std::nullopt, {{"user", "hi"}}, nullptr);
    EXPECT_EQ(bad_gateway.error().detail(), "API error 502 Bad Gateway: ");

    // A stream that never separates its events.
    server.enqueue(FakeChatServer::stream({"data: " + std::string(40, 'z'), std::string(40, 'z')}));
    // The pieces have 46 and 40 bytes, each under the bound. Together they make 86, so the bound
    // must cover what has gathered since the last separator and not a single piece.
    auto endless = client(limits).chat_stream(harness.app(), std::nullopt, std::nullopt, {{"user", "hi"}}, nullptr);
    ASSERT_FALSE(endless);
    EXPECT_EQ(endless.error().detail(),
              "stream error: event stream exceeds 64 bytes without an event separator");
}

TEST_F(PolishClientTest, AStreamedCallReportsAnErrorHeadWhoseBodyNeverComes) {
    ClientLimits limits;
    limits.stream_idle_timeout = std::chrono::milliseconds(400);
    const std::string url = server.base_url() + "/chat/completions";
    // Each head promises a body of 100 bytes that never arrives whole.
    struct Case {
        test::ChatReply reply;
        std::string error;
    };
    // The arguments of cut are the status, the promised length, the bytes really sent and how long
    // the connection is then held open.
    const std::vector<Case> cases = {
        // The server hangs up at once, or after part of the body: unreadable, so empty.
        {FakeChatServer::cut(500, 100), "API error 500 Internal Server Error: "},
        {FakeChatServer::cut(503, 100, "over capa"), "API error 503 Service Unavailable: "},
        // It holds the connection without a byte: the idle bound ends the read.
        {FakeChatServer::cut(500, 100, "", std::chrono::seconds(30)), "API error 500 Internal Server Error: "},
        // A success head whose stream stops is a broken stream, not a refused request.
        {FakeChatServer::cut(200, 100, "", std::chrono::seconds(30)),
         "stream error: " + url + ": no data received for 400 ms"},
    };
    for (const auto& [reply, error] : cases) {
        server.enqueue(reply);
        auto streamed = client(limits).chat_stream(harness.app(), std::nullopt, std::nullopt, {{"user", "hi"}}, nullptr);
        ASSERT_FALSE(streamed) << error;
        // The status is reported even when the body cannot be read. In the 503 case "over capa"
        // did arrive, but a part of a body is left out of the message.
        EXPECT_EQ(streamed.error().to_string(), "Polish error: " + error);
    }
    EXPECT_TRUE(deltas().empty());

    // A plain call reads the body before the status: the broken body is its failure.
    server.enqueue(FakeChatServer::cut(500, 100));
    // The normal limits will do here: the server hangs up at once, so no timeout has to end the
    // call.
    auto plain = polish("t");
    ASSERT_FALSE(plain);
    EXPECT_TRUE(plain.error().detail().starts_with("error reading response body: " + url + ": "))
        << plain.error().detail();
}

TEST_F(PolishClientTest, ChatStreamEmitsEachPieceAndStopsAtDone) {
    // Events cut into 5-byte pieces: split across pieces and merged within them.
    server.enqueue(FakeChatServer::stream_events({FakeChatServer::content_chunk("Hel"), FakeChatServer::content_chunk(""),
                                                  FakeChatServer::content_chunk("lo 世界"), "[DONE]",
                                                  FakeChatServer::content_chunk("after")},
                                                 5));
    const std::vector<session::ChatTurn> history = {{"user", "q1"}, {"assistant", "a1"}, {"user", "q2"}};
    auto reply = client().chat_stream(harness.app(), "ctx", "", history, nullptr);
    ASSERT_TRUE(reply) << reply.error().to_string();
    // The empty piece adds nothing and emits no event, and "after" is not read because it follows
    // [DONE].
    EXPECT_EQ(*reply, "Hello 世界");
    // Two pieces with text give these two events whatever the timing: the first goes out at once,
    // the second when its interval allows or at the end of the stream.
    EXPECT_EQ(deltas(), (std::vector<std::pair<std::string, std::string>>{{"Hel", "Hel"}, {"Hello 世界", "lo 世界"}}));

    const auto request = server.requests().at(0);
    EXPECT_EQ(request.header("accept"), "text/event-stream");
    // The earlier turns follow the system message in their own order, and the empty second hint
    // leaves no trace after "ctx".
    ordered expected = {{"model", "gpt-x"},
                        {"messages",
                         {{{"role", "system"}, {"content", std::string(prompt::CHAT_SYSTEM_PROMPT) + "\n\nctx"}},
                          {{"role", "user"}, {"content", "q1"}},
                          {{"role", "assistant"}, {"content", "a1"}},
                          {{"role", "user"}, {"content", "q2"}}}},
                        {"temperature", 0.7},
                        {"stream", true}};
    EXPECT_EQ(request.body, expected.dump());
}

TEST_F(PolishClientTest, ChatStreamTakesTheFirstChoiceAndSkipsWhatItCannotRead) {
    // The first event has two choices, of which only "one" is used. The tool call carries no text,
    // and the broken JSON, the repeated key and the empty list are skipped without ending the
    // stream, so "!" is still read after them.
    server.enqueue(FakeChatServer::stream({
        FakeChatServer::event(R"({"choices":[{"delta":{"content":"one"}},{"delta":{"content":"two"}}]})"),
        FakeChatServer::event(FakeChatServer::tool_call_chunk(0, "c1", "ls", "{}")),
        FakeChatServer::event("{broken"),
        FakeChatServer::event(R"({"choices":[{"delta":{"content":"x","content":"y"}}]})"),
        FakeChatServer::event(R"({"choices":[]})"),
        "data: " + FakeChatServer::content_chunk("!") + "\n\n" + "data: " + FakeChatServer::content_chunk("lost"),
    }));
    auto reply = client().chat_stream(harness.app(), std::nullopt, std::nullopt, {{"user", "hi"}}, nullptr);
    ASSERT_TRUE(reply);
    // The stream ended without [DONE]; the unterminated last event is discarded.
    EXPECT_EQ(*reply, "one!");
    EXPECT_EQ(deltas(), (std::vector<std::pair<std::string, std::string>>{{"one", "one"}, {"one!", "!"}}));
}

TEST_F(PolishClientTest, ChatStreamFailures) {
    server.enqueue(FakeChatServer::stream_events({FakeChatServer::content_chunk("never")}));
    // The flag is set before the call begins, so the piece in the stream must not come back as a
    // reply.
    auto abort = std::make_shared<std::atomic<bool>>(true);
    auto aborted = client().chat_stream(harness.app(), std::nullopt, std::nullopt, {{"user", "hi"}}, abort);
    ASSERT_FALSE(aborted);
    EXPECT_EQ(aborted.error(), AppError::polish("interrupted"));

    server.enqueue(FakeChatServer::error(429, "slow down"));
    // The flag is still set, yet a refused request reports its status and not the interruption.
    // That the 429 arrives here also shows that the aborted call used up its own reply: the flag
    // does not keep a request from being sent.
    auto limited = client().chat_stream(harness.app(), std::nullopt, std::nullopt, {{"user", "hi"}}, abort);
    EXPECT_EQ(limited.error(), AppError::polish("API error 429 Too Many Requests: slow down"));
}

// Each event holds the whole reply so far and adds its delta to the one before.
void expect_growing(const std::vector<std::pair<std::string, std::string>>& events, const std::string& whole) {
    // What the events so far have shown. For {"a", "a"} and {"abc", "bc"} it grows from "a" to
    // "abc", which must then equal whole; with no events it stays empty.
    std::string shown;
    for (std::size_t i = 0; i < events.size(); ++i) {
        const auto& [accumulated, delta] = events[i];
        // A failed ASSERT leaves only this helper, and the calling test goes on.
        ASSERT_FALSE(delta.empty()) << "event " << i;
        ASSERT_EQ(accumulated, shown + delta) << "event " << i;
        shown = accumulated;
    }
    EXPECT_EQ(shown, whole);
}

TEST_F(PolishClientTest, ChatStreamGathersAFastStreamOfTinyPieces) {
    std::string whole;
    std::vector<std::string> payloads;
    for (int i = 0; i < 20'000; ++i) {
        // The letters run from a to z and start again, so neighbouring pieces differ and a swap of
        // two would change the text.
        whole += static_cast<char>('a' + i % 26);
        payloads.push_back(FakeChatServer::content_chunk(whole.substr(whole.size() - 1)));
    }
    payloads.push_back("[DONE]");

    // As the program runs, and with an interval no stream outlasts: the first piece alone,
    // then everything else at the end.
    ClientLimits endless;
    endless.delta_interval = std::chrono::hours(1);
    for (const auto& limits : {ClientLimits{}, endless}) {
        // The events of the first round are still in the list when the second begins, so each
        // round counts from here.
        const auto before = deltas().size();
        server.enqueue(FakeChatServer::stream_events(payloads, 4096));
        auto reply = client(limits).chat_stream(harness.app(), std::nullopt, std::nullopt, {{"user", "hi"}}, nullptr);
        ASSERT_TRUE(reply) << reply.error().to_string();
        EXPECT_EQ(*reply, whole);
        const auto seen = deltas_from(before);
        // There are 20,001 payloads with [DONE], so fewer than 2,000 events may be emitted.
        EXPECT_LT(seen.size(), payloads.size() / 10);
        expect_growing(seen, whole);
        if (limits.delta_interval == endless.delta_interval) {
            // The first event holds the first letter, and the second holds the other 19,999, sent
            // when the stream ends.
            EXPECT_EQ(seen.size(), 2u);
        }
    }
}

TEST_F(PolishClientTest, ChatStreamShowsEverySlowPieceAsItComes) {
    std::vector<std::string> payloads;
    for (const char* piece : {"One", " piece", " every", " 200", " ms"}) payloads.push_back(FakeChatServer::content_chunk(piece));
    payloads.push_back("[DONE]");
    auto slow = FakeChatServer::stream_events(payloads);
    // The pause has to be longer than the client's normal gathering interval; otherwise two pieces
    // could share an event and the list below would be shorter.
    slow.pause_between = std::chrono::milliseconds(200);
    server.enqueue(std::move(slow));
    auto reply = client().chat_stream(harness.app(), std::nullopt, std::nullopt, {{"user", "hi"}}, nullptr);
    ASSERT_TRUE(reply) << reply.error().to_string();
    EXPECT_EQ(deltas(), (std::vector<std::pair<std::string, std::string>>{{"One", "One"},
                                                                          {"One piece", " piece"},
                                                                          {"One piece every", " every"},
                                                                          {"One piece every 200", " 200"},
                                                                          {"One piece every 200 ms", " ms"}}));
}

TEST_F(PolishClientTest, ChatStreamShowsWhatArrivedHoweverTheStreamEnds) {
    // Pieces after the first are held for the whole stream: only its end can show them.
    ClientLimits limits;
    limits.delta_interval = std::chrono::hours(1);
    limits.stream_idle_timeout = std::chrono::milliseconds(400);
    // Both events are in one string, so they reach the client together and "lo" falls well within
    // the interval that "Hel" began.
    const std::string two_pieces =
        FakeChatServer::event(FakeChatServer::content_chunk("Hel")) + FakeChatServer::event(FakeChatServer::content_chunk("lo"));
    const std::vector<std::pair<std::string, std::string>> shown = {{"Hel", "Hel"}, {"Hello", "lo"}};

    server.enqueue(FakeChatServer::stream({two_pieces, FakeChatServer::event("[DONE]")}));
    auto done = client(limits).chat_stream(harness.app(), std::nullopt, std::nullopt, {{"user", "hi"}}, nullptr);
    ASSERT_TRUE(done) << done.error().to_string();
    EXPECT_EQ(deltas(), shown);

    // Here the idle bound of 400 ms ends the stream, and the held "lo" must be emitted although
    // the call returns an error.
    server.enqueue(FakeChatServer::stall(std::chrono::seconds(20), {two_pieces}));
    auto broken = client(limits).chat_stream(harness.app(), std::nullopt, std::nullopt, {{"user", "hi"}}, nullptr);
    ASSERT_FALSE(broken);
    EXPECT_TRUE(broken.error().detail().starts_with("stream error: ")) << broken.error().detail();
    // The finished call before this one left two events, so this call's own start at index 2.
    EXPECT_EQ(deltas_from(2), shown);

    // The stop, not the idle bound, ends this one, however slowly a loaded machine gets to it.
    limits.stream_idle_timeout = std::chrono::seconds(60);
    auto live = std::make_shared<test::LiveStream>();
    server.enqueue(FakeChatServer::live_stream(live));
    auto abort = std::make_shared<std::atomic<bool>>(false);
    live->push(two_pieces);
    // The call returns only when its stream ends, so it runs on another thread while this one
    // feeds the stream and sets the flag.
    auto aborted = std::async(std::launch::async, [&] {
        return client(limits).chat_stream(harness.app(), std::nullopt, std::nullopt, {{"user", "hi"}}, abort);
    });
    // Both pieces came in one chunk: once the first is shown, the second has been read too.
    ASSERT_TRUE(test::eventually([&] { return deltas().size() == 5; }, std::chrono::seconds(10)));
    // The fifth event is this call's "Hel", after four from the two calls before. The flag is set
    // before "!" is pushed: the new data wakes the reader, which must find the flag already there.
    // In the other order "!" could be taken as text.
    abort->store(true);
    live->push(FakeChatServer::event(FakeChatServer::content_chunk("!")));
    auto result = aborted.get();
    // Closed only after the call has returned, so the end of the stream cannot be what ended it.
    live->close();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), AppError::polish("interrupted")) << result.error().to_string();
    // The held "lo" is still shown after the interruption, but the "!" that came after the flag is
    // not.
    EXPECT_EQ(deltas_from(4), shown);
}

TEST_F(PolishClientTest, ChatStreamReadsEveryLineEndInPiecesOfAnySize) {
    // The same two deltas with each line end, whole events and cut into pieces: events split
    // and merged, and at one-byte pieces every CR LF split between two pieces.
    using Deltas = std::vector<std::pair<std::string, std::string>>;
    const Deltas expected = {{"Hel", "Hel"}, {"Hello 世界", "lo 世界"}};
    for (std::string_view line_end : {"\n", "\r\n", "\r"}) {
        // A size of 0 leaves the events whole. With three line ends this makes nine streams, all
        // with the same reply and the same two deltas.
        for (std::size_t piece_size : {0, 1, 7}) {
            server.enqueue(FakeChatServer::stream_events(
                {FakeChatServer::content_chunk("Hel"), FakeChatServer::content_chunk("lo 世界"), "[DONE]"}, piece_size,
                line_end));
            const auto before = deltas().size();
            auto reply = client().chat_stream(harness.app(), std::nullopt, std::nullopt, {{"user", "hi"}}, nullptr);
            // PrintToString writes the line end as an escape, which keeps a failure message on one
            // line.
            const auto case_name = testing::PrintToString(std::string(line_end)) + " in pieces of " + std::to_string(piece_size);
            ASSERT_TRUE(reply) << case_name << ": " << reply.error().to_string();
            EXPECT_EQ(*reply, "Hello 世界") << case_name;
            const auto seen = deltas();
            // The list only grows, so before is never past its end and the slice holds this
            // round's events alone.
            EXPECT_EQ(Deltas(seen.begin() + static_cast<std::ptrdiff_t>(before), seen.end()), expected) << case_name;
        }
    }

    // A comment line between events is skipped; an event cut off by the end of the stream is
    // discarded, whichever line end it uses.
    server.enqueue(FakeChatServer::stream({FakeChatServer::event(FakeChatServer::content_chunk("one"), "\r\n"),
                                           ": keep-alive\r\n\r\n",
                                           "data: " + FakeChatServer::content_chunk("lost") + "\r\n"}));
    const auto before = deltas().size();
    auto cut = client().chat_stream(harness.app(), std::nullopt, std::nullopt, {{"user", "hi"}}, nullptr);
    ASSERT_TRUE(cut) << cut.error().to_string();
    // The "lost" event has the end of its line but not the blank line that would complete it.
    EXPECT_EQ(*cut, "one");
    // One event more, for "one": neither the comment nor the unfinished event emits any.
    EXPECT_EQ(deltas().size(), before + 1);
}

}  // namespace
}  // namespace murmo::polish
