// The dictation session through the harness binary, whose default capture source is the WAV
// file MURMO_AUDIO_INPUT_FILE names: what a reviewer sees on its output.

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "framework/json.hpp"
#include "speech_fixtures/speech_fixtures.hpp"
#include "support/fake_chat_server.hpp"
#include "support/line_child.hpp"
#include "support/test_env.hpp"

namespace murmo {
namespace {

struct Output {
    std::vector<std::string> lines;  // replies and events, in order, as printed
    int exit_code = -1;
};

// One request line, and a piece of the line that has to arrive before the next request goes
// out: the reply or the event the session's background work ends with.
struct Step {
    std::string request;
    std::string until;
};

// However loaded the machine, the harness answers well within this.
constexpr auto kLineLimit = std::chrono::seconds(60);

// Runs the harness with the steps, then closes its input and reads what it prints until it ends.
Output run_harness(const std::vector<Step>& steps, const std::vector<std::string>& environment) {
    test::TempDir dir;
    std::vector<std::string> argv = {"/usr/bin/env"};
    argv.insert(argv.end(), environment.begin(), environment.end());
    argv.insert(argv.end(), {(test::binary_dir() / "bin" / "murmo-harness").string(), "--data-dir",
                             (dir.path() / "data").string(), "--home", dir.path().string()});
    test::LineChild harness(argv);
    Output output;
    auto keep = [&output](const std::string& line) {
        if (line.find("\"app:") == std::string::npos) output.lines.push_back(line);  // start-up and status noise
    };
    for (const auto& step : steps) {
        harness.write_line(step.request);
        bool arrived = false;
        while (!arrived) {
            auto line = harness.read_line(kLineLimit);
            if (!line) {
                output.lines.push_back("<nothing with " + step.until + " within 60 s>");
                return output;
            }
            keep(*line);
            arrived = line->find(step.until) != std::string::npos;
        }
    }
    harness.close_input();
    while (auto line = harness.read_line(kLineLimit)) keep(*line);
    output.exit_code = harness.wait_exit(kLineLimit).value_or(-1);
    return output;
}

std::string input_file_variable() {
    return std::string("MURMO_AUDIO_INPUT_FILE=") + test::speech::two_utterances_wav().string();
}

TEST(HarnessSession, AMissingMicrophoneEndsTheStartWithItsReason) {
    auto output = run_harness({{R"({"cmd":"set_audio_device","args":{"deviceId":"No such mic"}})", R"({"ok")"},
                               {R"({"cmd":"start_session","args":{"config":{"mode":"toggle","enablePolish":false}}})",
                                "session:error"}},
                              {input_file_variable()});
    EXPECT_EQ(output.exit_code, 0);
    // The start answers once the session records; the pipeline fails on another thread, so its
    // events may come before or after that answer. The events keep their order.
    std::vector<std::string> replies;
    std::vector<std::string> events;
    for (const auto& line : output.lines) (line.starts_with(R"({"event")") ? events : replies).push_back(line);
    EXPECT_EQ(replies, (std::vector<std::string>{R"({"ok":null})", R"({"ok":null})"})) << testing::PrintToString(output.lines);
    EXPECT_EQ(events,
              (std::vector<std::string>{
                  R"({"event":"session:state_changed","payload":{"state":"recording"}})",
                  R"({"event":"session:state_changed","payload":{"state":"idle"}})",
                  R"({"event":"session:error","payload":{"message":"Audio error: Device not found: No such mic","code":"pipeline_start_failed"}})"}));
    ASSERT_GE(output.lines.size(), 3u);
    EXPECT_EQ(output.lines[0], R"({"ok":null})") << "the device is set before the start";
    EXPECT_EQ(output.lines[1], events[0]) << "the session records before the start answers";
}

TEST(HarnessSession, ASignedOutCloudSessionRecordsFromTheFileAndSaysWhyNothingIsRecognised) {
    const std::string start = R"({"cmd":"start_session","args":{"config":{"mode":"toggle","enablePolish":false}}})";
    auto output = run_harness({{start, "session:error"},
                               {start, R"({"err")"},
                               {R"({"cmd":"cancel_session","args":{}})", R"({"ok")"}},
                              {input_file_variable(), "MURMO_BACKEND_URL=http://127.0.0.1:9"});
    EXPECT_EQ(output.exit_code, 0);
    EXPECT_EQ(output.lines,
              (std::vector<std::string>{
                  R"({"event":"session:state_changed","payload":{"state":"recording"}})", R"({"ok":null})",
                  R"({"event":"session:error","payload":{"message":"Auth error: 请先登录 orlenta.com 账号以使用语音识别","code":"stt_failed"}})",
                  R"({"err":"Session error: Cannot start session from state: Recording"})",
                  R"({"event":"session:state_changed","payload":{"state":"idle"}})", R"({"ok":null})"}));
}

// A chat turn that waits for the user's consent: sent with an id, it does not hold up the
// answers that follow it, and its own reply comes last, carrying the id.
TEST(HarnessSession, AChatTurnWaitsForConsentFromTheChatWindowWhileLaterLinesAreAnswered) {
    test::TempDir scratch;
    const auto marker = scratch.path() / "M";
    const std::string arguments = Json{{"command", "touch " + marker.string()}}.dump();
    test::FakeChatServer server;
    server.enqueue(test::FakeChatServer::stream_events(
        {test::FakeChatServer::tool_call_chunk(0, "call_1", "run_command", arguments), "[DONE]"}));
    server.enqueue(test::FakeChatServer::stream_events({test::FakeChatServer::content_chunk("完成。"), "[DONE]"}));
    const Json settings = {{"partial", {{"ai", {{"useBuiltin", false}, {"baseUrl", server.base_url()}, {"apiKey", "k"},
                                                {"model", "m"}}}}}};
    auto output = run_harness(
        {{Json{{"cmd", "update_config"}, {"args", settings}}.dump(), R"({"ok")"},
         {R"({"cmd":"send_chat_message","args":{"text":"touch it"},"label":"chat","id":"c"})", "tool:confirm_request"},
         {R"({"cmd":"tool_confirm_response","args":{"callId":"call_1","approved":true},"label":"feishu"})", R"({"err")"},
         {R"({"cmd":"tool_confirm_response","args":{"callId":"call_1","approved":true},"label":"chat"})", R"({"id":"c")"}},
        {});
    EXPECT_EQ(output.exit_code, 0);
    std::vector<std::string> seen;
    for (const auto& line : output.lines) {
        if (line.find("session:") != std::string::npos || line.find("tool:confirm") != std::string::npos ||
            line.starts_with(R"({"err")") || line.starts_with(R"({"id")") || line == R"({"ok":null})") {
            seen.push_back(line);
        }
    }
    const std::string summary = "$ touch " + marker.string();
    EXPECT_EQ(seen,
              (std::vector<std::string>{
                  R"({"event":"session:state_changed","payload":{"state":"processing","isChat":true}})",
                  R"({"event":"tool:confirm_request","payload":{"arguments":)" + arguments +
                      R"(,"arguments_summary":)" + Json(summary).dump() +
                      R"(,"call_id":"call_1","tool_name":"run_command"}})",
                  R"({"err":"tool_confirm_response not allowed on window \"feishu\""})",
                  R"({"ok":null})",
                  R"({"event":"session:state_changed","payload":{"state":"ready","polishedText":"完成。","isChat":true,"chatHistory":[{"role":"user","content":"touch it"},{"role":"assistant","content":"完成。"}]}})",
                  R"({"event":"session:state_changed","payload":{"state":"idle"}})",
                  R"({"id":"c","ok":null})"}));
    EXPECT_TRUE(std::filesystem::exists(marker));
}

}  // namespace
}  // namespace murmo
