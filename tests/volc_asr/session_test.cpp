/*
 * Each test scripts the fake service, runs one or more whole sessions against it through
 * run_session, and checks three things: the returned text or error, what the service recorded, and
 * the log. The script decides when the service speaks: in the opening, after a given audio frame,
 * or after the last frame. Together the cases set a boundary: trouble up to the first reply fails
 * the call, while trouble after it still gives the text received so far. Tests that read the log
 * build LogCapture first, and those that inspect a full exchange wait for the server to finish
 * before judging its record.
 */
#include <gtest/gtest.h>

#include <regex>

#include "session_fixture.hpp"

namespace murmo::test {
namespace {

using Script = FakeVolcScript;

// Sizes are in samples, not bytes, and keep the order of arrival. An empty last frame counts as 0
// instead of being left out, which the 6400-sample case below relies on.
std::vector<std::size_t> frame_sizes(const FakeVolcRecord& record) {
    std::vector<std::size_t> sizes;
    for (const auto& frame : record.audio_frames) sizes.push_back(frame.samples.size());
    return sizes;
}

TEST(VolcSessionTest, DirectModeSendsCredentialHeadersOpeningAndAudio) {
    // Must exist before the session runs: it points HOME at a temporary folder and starts logging
    // there, so later lines land in a file that holds nothing from other tests.
    LogCapture logs;
    Script script;
    script.after_last = {volc_text_frame(-3, "你好，世界")};
    FakeVolcServer server(script, WsServerOptions::with_response_headers({{"X-Tt-Logid", "20261217-log-id"}}));

    // The chunk sizes do not line up with frames: the first frame takes 1000 + 1000 + 1000 samples
    // and 200 of the fourth chunk, which leaves 1600 for the last one.
    auto result = run_session(direct_config(server.url()), {1000, 1000, 1000, 1800});
    ASSERT_TRUE(result.has_value()) << result.error().detail();
    EXPECT_EQ(*result, "你好，世界");
    ASSERT_TRUE(server.wait_finished());
    auto record = server.record();

    EXPECT_EQ(record.target, "/api/v3/sauc/bigmodel_nostream");
    std::vector<std::string> names;
    for (const auto& h : record.request_headers) {
        if (h.name.starts_with("X-Api-")) names.push_back(h.name);
    }
    // The whole list is compared in order, so an extra, missing or reordered X-Api- header fails
    // here, even if the value checks below would pass.
    EXPECT_EQ(names, (std::vector<std::string>{"X-Api-App-Key", "X-Api-Access-Key", "X-Api-Resource-Id", "X-Api-Connect-Id"}));
    EXPECT_EQ(record.header("X-Api-App-Key"), "app-1234");
    EXPECT_EQ(record.header("X-Api-Access-Key"), "access-SECRET-5678");
    EXPECT_EQ(record.header("X-Api-Resource-Id"), "volc.seedasr.sauc.duration");
    // A missing header becomes an empty string, which cannot match the pattern. The pattern is a
    // random (version 4) UUID in lower case: the third group starts with 4 and the fourth with 8,
    // 9, a or b.
    std::string connect_id = record.header("X-Api-Connect-Id").value_or("");
    EXPECT_TRUE(std::regex_match(connect_id, std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")));
    EXPECT_FALSE(record.header("Authorization"));

    EXPECT_EQ(std::vector<int>(record.opening_header, record.opening_header + 4), (std::vector<int>{0x11, 0x10, 0x11, 0x00}));
    EXPECT_TRUE(record.opening_size_matches);
    stt::VolcAsrEngine engine(direct_config(server.url()));
    // A second engine with the same settings must build the same bytes, so the opening may depend
    // only on the configuration and the rate. A value made up per session in it would break this
    // comparison. 16000 is the rate run_session declares by default.
    EXPECT_EQ(record.opening_json, engine.build_full_client_payload(16000).dump());

    // 4800 samples: one audio-only frame of 3200, then a last frame with the other 1600.
    ASSERT_EQ(frame_sizes(record), (std::vector<std::size_t>{3200, 1600}));
    EXPECT_EQ(record.audio_frames[0].header[1], 0x20);
    // Sizes on the wire are in bytes: 3200 samples of 16 bits make 6400, and the 1600 left over
    // make 3200.
    EXPECT_EQ(record.audio_frames[0].declared_size, 6400u);
    EXPECT_EQ(record.audio_frames[0].payload_size, 6400u);
    // The fixture feeds 0.5, and 0.5 * 32767 = 16383.5 with the fraction dropped gives 16383.
    // Rounding up, or scaling by 32768, would give 16384.
    EXPECT_EQ(record.audio_frames[0].samples.front(), 16383);
    // The second header byte is what tells the last frame (0x22) from the ones before it (0x20).
    EXPECT_EQ(record.audio_frames[1].header[1], 0x22);
    EXPECT_EQ(record.audio_frames[1].declared_size, 3200u);
    EXPECT_TRUE(record.protocol_errors.empty());

    std::string log = logs.text();
    EXPECT_NE(log.find("Volc ASR streaming: connecting endpoint=" + server.url() +
                       " resource=volc.seedasr.sauc.duration connect_id=" + connect_id),
              std::string::npos);
    EXPECT_NE(log.find("Volc ASR streaming: connected logid=20261217-log-id"), std::string::npos);
    // The remainder is what was still unsent when the channel closed, here the content of the last
    // frame. The duration is 4800 / 16000 = 0.3 s.
    EXPECT_NE(log.find("Volc ASR streaming: audio ended, total=4800 samples (0.3s), remaining=1600 samples"), std::string::npos);
    EXPECT_NE(log.find("Volc ASR streaming: transcript=\"你好，世界\""), std::string::npos);
    // Both the access token and the bearer token of the fixture contain this word, so one search
    // covers either mode.
    EXPECT_EQ(log.find("SECRET"), std::string::npos) << "credentials must never reach the log";
}

TEST(VolcSessionTest, ProxyModeSendsOnlyTheBearerToken) {
    LogCapture logs;
    Script script;
    script.after_last = {volc_text_frame(-2, "proxied")};
    FakeVolcServer server(script);

    // In this mode the resource id travels in the query of the endpoint, so the path and query
    // must reach the service unchanged, as the target check below confirms.
    auto result = run_session(proxy_config(server.url("/v1/asr/volc?resource_id=volc.seedasr.sauc.duration")), {6400});
    ASSERT_TRUE(result.has_value()) << result.error().detail();
    EXPECT_EQ(*result, "proxied");
    ASSERT_TRUE(server.wait_finished());
    auto record = server.record();
    EXPECT_EQ(record.target, "/v1/asr/volc?resource_id=volc.seedasr.sauc.duration");
    EXPECT_EQ(record.header("Authorization"), "Bearer bearer-SECRET-9999");
    // proxy_config clears the app id and the access token but leaves the resource id set. Its
    // header must be absent all the same, so the mode decides which headers go out, not whether a
    // value is empty.
    for (const char* name : {"X-Api-App-Key", "X-Api-Access-Key", "X-Api-Resource-Id", "X-Api-Connect-Id"}) {
        EXPECT_FALSE(record.header(name)) << name;
    }
    std::string log = logs.text();
    EXPECT_NE(log.find("Volc ASR streaming: connected logid=n/a"), std::string::npos);
    EXPECT_EQ(log.find("SECRET"), std::string::npos);
}

TEST(VolcSessionTest, ALogIdThatIsNotPlainAsciiIsLoggedAsNotAvailable) {
    LogCapture logs;
    Script script;
    script.after_last = {volc_text_frame(-2, "ok")};
    FakeVolcServer server(script, WsServerOptions::with_response_headers({{"X-Tt-Logid", "日志-1"}}));
    auto result = run_session(direct_config(server.url()), {4800});
    ASSERT_TRUE(result.has_value()) << result.error().detail();
    // The line break in the searched text matters: it shows that nothing follows "n/a", such as a
    // part of the unusable id.
    EXPECT_NE(logs.text().find("Volc ASR streaming: connected logid=n/a\n"), std::string::npos);
}

// Full frames go out while the audio is still arriving, but whether the recording is long enough
// is known only at its end. So with 4799 samples the service has already received 3200 when the
// session gives up, and the other 1599 are never sent. With 6400 nothing is left over, yet a last
// frame still goes out to mark the end.
TEST(VolcSessionTest, AudioIsCutIntoFramesAndShortRecordingsAreSkipped) {
    struct Case {
        const char* name;
        std::vector<std::size_t> chunks;
        std::vector<std::size_t> frames;  // samples per frame the service receives
        bool last_frame;
        std::string result;
    };
    std::vector<Case> cases{
        {"no audio at all", {}, {}, false, ""},
        {"4799 samples: too short, text already returned is dropped", {4799}, {3200}, false, ""},
        {"4800 samples", {4800}, {3200, 1600}, true, "final"},
        {"6400 samples: the last frame is empty", {100, 6300}, {3200, 3200, 0}, true, "final"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Script script;
        // Index 0 is the first audio frame. In the 4799-sample case this text does come back, and
        // the session must still return an empty result.
        script.after_audio[0] = {volc_text_frame(2, "partial")};
        script.after_last = {volc_text_frame(-3, "final")};
        FakeVolcServer server(script);
        // A chunk that declares another rate is streamed as it is.
        auto result = run_session(direct_config(server.url()), c.chunks, quick_limits(), 48000);
        // A skipped recording is a success with empty text, not an error. The minimum is counted
        // in samples: at the declared 48000, 0.3 s would be 14400 samples, yet 4800 are enough.
        ASSERT_TRUE(result.has_value()) << result.error().detail();
        EXPECT_EQ(*result, c.result);
        ASSERT_TRUE(server.wait_finished());
        auto record = server.record();
        EXPECT_EQ(frame_sizes(record), c.frames);
        // With no audio at all there is no frame to look at, so the empty check has to come before
        // back().
        bool got_last = !record.audio_frames.empty() && record.audio_frames.back().header[1] == 0x22;
        EXPECT_EQ(got_last, c.last_frame);
        // A skipped recording still closes the connection properly.
        if (!c.last_frame) {
            EXPECT_TRUE(record.client_closed);
        }
    }
}

TEST(VolcSessionTest, TooShortRecordingLogsTheSkip) {
    LogCapture logs;
    FakeVolcServer server(Script{});
    // With no chunks the feeder only closes the channel, so the session sees the end of the audio
    // as its first event.
    auto result = run_session(direct_config(server.url()), {});
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(*result, "");
    std::string log = logs.text();
    EXPECT_NE(log.find("audio ended, total=0 samples (0.0s), remaining=0 samples"), std::string::npos);
    EXPECT_NE(log.find("Volc ASR streaming: skipping 0.00s (too short, min 0.3s)"), std::string::npos);
    EXPECT_EQ(log.find("transcript="), std::string::npos);
}

// Results are whole texts, not pieces to join: "hello" followed by "hello world" must not become
// "hellohello world". The negative number marks the final result in these scripts. If the session
// read on after it, the result would be "never read".
TEST(VolcSessionTest, EachResultReplacesTheLastAndNothingIsReadAfterTheFinalOne) {
    Script script;
    script.after_audio[0] = {volc_text_frame(2, "hello"), volc_result_frame(3, R"({"result":{"text":""}})")};
    script.after_last = {volc_text_frame(-4, "hello world"), volc_text_frame(5, "never read")};
    FakeVolcServer server(script);
    auto result = run_session(direct_config(server.url()), {3200, 3200});
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(*result, "hello world");
}

// Each script delivers usable text first and then breaks the exchange, all after the first audio
// frame. The error and malformed cases add another text afterwards, which must not replace the
// earlier one.
TEST(VolcSessionTest, MidStreamProblemsKeepTheTextReceivedBeforeThem) {
    struct Case {
        const char* name;
        Script script;
    };
    Script error_frame;
    error_frame.after_audio[0] = {volc_text_frame(2, "said before"), volc_error_frame(55000000, "internal"),
                                  volc_text_frame(3, "after the error")};
    Script malformed;
    malformed.after_audio[0] = {volc_text_frame(2, "said before"), std::string("\x11\x90\x11", 3),
                                volc_text_frame(3, "after the malformed frame")};
    Script early_close;
    early_close.after_audio[0] = {volc_text_frame(2, "said before")};
    early_close.close_after_audio = 0;
    for (auto& c : std::vector<Case>{{"error frame", error_frame}, {"malformed frame", malformed}, {"early close", early_close}}) {
        SCOPED_TRACE(c.name);
        FakeVolcServer server(c.script);
        // Three frames' worth of audio, so there is still some to send when the trouble comes
        // after the first frame. Failing to deliver the rest must not turn the result into an
        // error.
        auto result = run_session(direct_config(server.url()), {3200, 3200, 3200}, quick_limits());
        ASSERT_TRUE(result.has_value()) << result.error().detail();
        EXPECT_EQ(*result, "said before");
    }
}

// The counterpart of the test above: an error frame or a close that is tolerated in mid-stream is
// returned as an error when it takes the place of the first reply, since there is no text yet to
// keep.
TEST(VolcSessionTest, FailuresBeforeStreamingAreTheCallsFailure) {
    struct Case {
        const char* name;
        Script::Opening opening;
        std::string frame;
        std::string error;  // a prefix of the failure text
    };
    std::vector<Case> cases{
        {"error frame first", Script::Opening::Frame, volc_error_frame(45000081, "invalid access key"),
         "Volc ASR server error 45000081: invalid access key"},
        {"undecodable first reply", Script::Opening::Frame, std::string("\x11\x90", 2), "Server frame too short: 2 bytes"},
        {"close first", Script::Opening::Close, "", "Server closed connection after full client request"},
        {"no reply at all", Script::Opening::Silence, "", "WS error after full client request: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Script script;
        script.opening = c.opening;
        script.opening_frame = c.frame;
        FakeVolcServer server(script);
        auto started = std::chrono::steady_clock::now();
        auto result = run_session(direct_config(server.url()), {3200, 3200}, quick_limits());
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error().kind(), ErrorKind::Stt);
        EXPECT_TRUE(result.error().detail().starts_with(c.error)) << result.error().detail();
        // The silent case waits out the first-reply limit of 2 s from quick_limits. The 5 s bound
        // leaves room for that and catches a wait on some longer limit.
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
        // Audio must wait until the service has accepted the opening, so a refused session sends
        // none.
        EXPECT_TRUE(server.record().audio_frames.empty());
    }
}

TEST(VolcSessionTest, ALateFinalResultKeepsTheLastTextReceived) {
    LogCapture logs;
    struct Case {
        std::vector<std::string> partials;
        std::string result;
    };
    // The second case has no partial at all: running out of time then gives an empty success, not
    // an error.
    for (const auto& c : std::vector<Case>{{{volc_text_frame(2, "what was said so far")}, "what was said so far"}, {{}, ""}}) {
        Script script;
        script.after_audio[0] = c.partials;
        script.close_after_last = false;  // neither a final result nor a close
        FakeVolcServer server(script);
        // The partial comes right after the audio; the wait for the final result is long
        // enough that a loaded machine still delivers it within the wait, and no other limit
        // of the fixture has its length, so the log line shows which limit ended the wait.
        auto limits = quick_limits();
        limits.collector = std::chrono::milliseconds(1500);
        auto started = std::chrono::steady_clock::now();
        auto result = run_session(direct_config(server.url()), {3200, 3200}, limits);
        ASSERT_TRUE(result.has_value()) << result.error().detail();
        EXPECT_EQ(*result, c.result);
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
        // The session closed the connection instead of leaving it to the silent service.
        ASSERT_TRUE(server.wait_finished());
        EXPECT_TRUE(server.record().client_closed);
    }
    // The 1500 ms set above appears as 1.5s. The capture spans both cases, so a line from either
    // one satisfies this.
    EXPECT_NE(logs.text().find("Volc ASR streaming: recv task timed out after 1.5s"), std::string::npos);
}

TEST(VolcSessionTest, HeaderValuesAreCheckedBeforeAnyConnection) {
    FakeVolcServer server(Script{});
    auto config = direct_config(server.url());
    config.app_id = "app\n-1234";
    // More chunks than the channel holds: the failed session must release the capture side
    // (a blocked sender would hang this test).
    auto result = run_session(config, std::vector<std::size_t>(200, 160));
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().detail(), "Invalid header value: failed to parse header value");
    // The server is listening, so a count of zero means the values were checked before connecting,
    // not that the connection failed.
    EXPECT_EQ(server.connections(), 0);

    auto proxy = proxy_config(server.url());
    // Sent as it is, this value would end its own header line and begin another, so it has to be
    // refused as a whole.
    proxy.bearer_token = "token\r\nX-Injected: 1";
    result = run_session(proxy, {4800});
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().detail(), "Invalid header value: failed to parse header value");
    EXPECT_EQ(server.connections(), 0);
}

// Bytes beyond ASCII are allowed in a header value, unlike the line breaks refused above, and must
// arrive as the same UTF-8 bytes.
TEST(VolcSessionTest, NonAsciiCredentialsAreSentAsTheyAre) {
    Script script;
    script.after_last = {volc_text_frame(-2, "ok")};
    FakeVolcServer server(script);
    auto config = direct_config(server.url());
    config.app_id = "应用-1";
    auto result = run_session(config, {4800});
    ASSERT_TRUE(result.has_value()) << result.error().detail();
    ASSERT_TRUE(server.wait_finished());
    EXPECT_EQ(server.record().header("X-Api-App-Key"), "应用-1");
}

TEST(VolcSessionTest, UnusableEndpoints) {
    LogCapture logs;
    struct Case {
        std::string endpoint;
        std::string error;  // prefix
    };
    // The first two cannot be turned into a request at all. The third is a well-formed URL with
    // the wrong scheme, and it fails only at the connecting stage, which the prefix tells apart.
    std::vector<Case> cases{
        {"not a url", "Build WS request: "},
        {"ws:///no-host", "Build WS request: "},
        {"http://127.0.0.1:9/api", "WebSocket connect failed: "},
    };
    // A port nobody listens on: bind one, then let it go.
    {
        FakeVolcServer gone(Script{});
        // The URL is stored as a string of its own, so it outlives the server, which is gone at
        // the end of this block and before any session runs.
        cases.push_back({gone.url(), "WebSocket connect failed: "});
    }
    for (const auto& c : cases) {
        auto result = run_session(direct_config(c.endpoint), {4800}, quick_limits());
        ASSERT_FALSE(result.has_value()) << c.endpoint;
        EXPECT_TRUE(result.error().detail().starts_with(c.error)) << c.endpoint << ": " << result.error().detail();
    }
    EXPECT_NE(logs.text().find("ERROR murmo_lib::stt::volc_asr: Volc ASR streaming: WebSocket connect failed: "),
              std::string::npos);
}

}  // namespace
}  // namespace murmo::test
