#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "polish/event_stream.hpp"
#include "base/text.hpp"

namespace murmo::polish {
namespace {

// Feeds the pieces one by one, recording after which piece each payload came out.
struct Run {
    std::vector<std::string> payloads;
    std::vector<std::size_t> after_piece;
    std::optional<AppError> error;
};

Run feed_all(const std::vector<std::string>& pieces, std::size_t max_pending = EventStreamReader::kDefaultMaxPending,
             std::string_view stop_at = "") {
    Run run;
    EventStreamReader reader(max_pending);
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        auto flow = reader.feed(pieces[i], [&](std::string_view payload) -> Result<StreamFlow> {
            run.payloads.emplace_back(payload);
            run.after_piece.push_back(i);
            return payload == stop_at ? StreamFlow::Stop : StreamFlow::Continue;
        });
        if (!flow) {
            run.error = flow.error();
            break;
        }
        if (*flow == StreamFlow::Stop) break;
    }
    return run;
}

TEST(EventStreamReader, EventsAreFramedAcrossAnyPieceBoundaries) {
    // Two events in one piece come out together; one event split over pieces comes out
    // when its separator arrives (here split inside the separator itself).
    auto run = feed_all({"data: a\n\ndata: b\n\nda", "ta: c\n", "\ndata:d"});
    EXPECT_EQ(run.payloads, (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_EQ(run.after_piece, (std::vector<std::size_t>{0, 0, 2}));

}

std::vector<std::string> bytes_of(std::string_view all) {
    std::vector<std::string> bytes;
    for (char c : all) bytes.emplace_back(1, c);
    return bytes;
}

TEST(EventStreamReader, AnyLineEndEndsEventsAlike) {
    // The same stream written with each of the three line ends, whole and byte by byte.
    for (std::string_view end : {"\n", "\r\n", "\r"}) {
        const std::string eol(end);
        const std::string all = "data: {\"x\":1}" + eol + eol + ": keep-alive" + eol + eol + "event: e" + eol +
                                "data:  two  " + eol + "  data:three" + eol + eol + "data: [DONE]" + eol + eol;
        const std::vector<std::string> expected = {"{\"x\":1}", "two", "three", "[DONE]"};
        EXPECT_EQ(feed_all({all}).payloads, expected) << testing::PrintToString(eol);
        EXPECT_EQ(feed_all(bytes_of(all)).payloads, expected) << testing::PrintToString(eol);
    }
}

TEST(EventStreamReader, ACrLfSplitAcrossChunksIsOneLineEnd) {
    // The event ends with the CR of the blank line, before its LF arrives.
    auto run = feed_all({"data: a\r", "\n\r", "\ndata: b\r\n\r\n"});
    EXPECT_EQ(run.payloads, (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(run.after_piece, (std::vector<std::size_t>{1, 2}));

    // An LF after a line's CR is no blank line: both lines stay one event, and the invalid
    // byte in its second line drops the whole of it.
    EXPECT_EQ(feed_all({"data: a\r", "\ndata: \xff\r\n\r\ndata: c\n\n"}).payloads, (std::vector<std::string>{"c"}));
    // Line ends mixed within one stream.
    EXPECT_EQ(feed_all({"data: a\r\n\ndata: b\n\r\rdata: c\r\r\n"}).payloads,
              (std::vector<std::string>{"a", "b", "c"}));
}

TEST(EventStreamReader, AnUnterminatedLastEventStaysPending) {
    for (const std::string stream : {"data: a\n\ndata: b\n", "data: a\r\n\r\ndata: b\r\n", "data: a\r\rdata: b\r"}) {
        EventStreamReader reader;
        std::vector<std::string> payloads;
        auto flow = reader.feed(stream, [&](std::string_view payload) -> Result<StreamFlow> {
            payloads.emplace_back(payload);
            return StreamFlow::Continue;
        });
        ASSERT_TRUE(flow);
        EXPECT_EQ(payloads, std::vector<std::string>{"a"}) << testing::PrintToString(stream);
        EXPECT_GT(reader.pending(), 0u);
    }
}

TEST(EventStreamReader, LineRulesAndDroppedEvents) {
    const std::vector<std::pair<std::string, std::vector<std::string>>> cases = {
        {"\n\ndata: a\n\n\n\ndata: b\n\n", {"a", "b"}},    // blank lines between events
        {": comment\ndata: a\n\n", {"a"}},                  // a comment line inside an event
        {"data:\n\ndata:   \n\n", {}},                    // empty payloads are skipped
        {"data: [DONE]\n\n  data:   [DONE]  \n\n", {"[DONE]", "[DONE]"}},
        {"id: 1\nretry: 5\n\n", {}},
        {"data: \xff\xfe\n\ndata: ok\n\n", {"ok"}},        // an event that is not UTF-8 is dropped whole
        {"data: a\ndata: b\n\n", {"a", "b"}},             // each data line is its own payload
        {"Data: a\n\n", {}},
    };
    for (const auto& [bytes, expected] : cases) EXPECT_EQ(feed_all({bytes}).payloads, expected) << bytes;
}

TEST(EventStreamReader, StopsWhereTheHandlerSaysAndBoundsTheBuffer) {
    auto stopped = feed_all({"data: a\n\ndata: [DONE]\n\ndata: late\n\n"}, EventStreamReader::kDefaultMaxPending, "[DONE]");
    EXPECT_EQ(stopped.payloads, (std::vector<std::string>{"a", "[DONE]"}));

    auto flooded = feed_all({"data: 0123456789", "0123456789", "0123456789"}, 25);
    ASSERT_TRUE(flooded.error);
    EXPECT_EQ(flooded.error->kind(), ErrorKind::Polish);
    EXPECT_TRUE(flooded.error->detail().starts_with("stream error: ")) << flooded.error->detail();

    // Consumed events do not count against the bound.
    std::vector<std::string> many(1000, "data: 0123456789\n\n");
    auto run = feed_all(many, 64);
    EXPECT_FALSE(run.error);
    EXPECT_EQ(run.payloads.size(), 1000u);
}

TEST(Utf8, ValidationAndLossyConversion) {
    EXPECT_TRUE(base::is_valid_utf8("plain ascii text, long enough for words"));
    EXPECT_TRUE(base::is_valid_utf8("中文 ⚡ 😀"));
    for (const char* bad : {"\xc0\xaf", "\xed\xa0\x80", "\xe4\xbd", "\xf4\x90\x80\x80", "abcdefgh\x80"}) {
        EXPECT_FALSE(base::is_valid_utf8(bad)) << bad;
    }
    EXPECT_EQ(base::to_valid_utf8("a\xffz中"), "a\xEF\xBF\xBDz中");
}

}  // namespace
}  // namespace murmo::polish
