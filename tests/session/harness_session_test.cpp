// The dictation session through the harness binary, whose default capture source is the WAV
// file MURMO_AUDIO_INPUT_FILE names: what a reviewer sees on its output.

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <string>
#include <vector>

#include "framework/json.hpp"
#include "speech_fixtures/speech_fixtures.hpp"
#include "support/test_env.hpp"

namespace murmo {
namespace {

struct Output {
    std::vector<std::string> lines;  // replies and events, in order, as printed
    int exit_code = -1;
};

// Runs the harness with the request lines, pausing `pause` seconds after each one so the
// session's background work can report before the next request.
Output run_harness(const std::vector<std::string>& requests, double pause, const std::string& environment) {
    test::TempDir dir;
    std::string feed;
    for (const auto& request : requests) {
        auto file = dir.path() / ("request" + std::to_string(feed.size()) + ".json");
        test::write_file(file, request + "\n");
        feed += "cat '" + file.string() + "'; sleep " + std::to_string(pause) + "; ";
    }
    auto command = "(" + feed + ") | env " + environment + " " +
                   (test::binary_dir() / "bin" / "murmo-harness").string() + " --data-dir '" +
                   (dir.path() / "data").string() + "' --home '" + dir.path().string() + "' 2>/dev/null";
    Output output;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) return output;
    char buffer[1 << 16];
    while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) {
        std::string line = buffer;
        if (!line.empty() && line.back() == '\n') line.pop_back();
        if (line.find("\"app:") == std::string::npos) output.lines.push_back(line);  // start-up and status noise
    }
    output.exit_code = WEXITSTATUS(::pclose(pipe));
    return output;
}

std::string input_file_variable() {
    return "MURMO_AUDIO_INPUT_FILE='" + test::speech::two_utterances_wav().string() + "'";
}

TEST(HarnessSession, AMissingMicrophoneEndsTheStartWithItsReason) {
    auto output = run_harness({R"({"cmd":"set_audio_device","args":{"deviceId":"No such mic"}})",
                               R"({"cmd":"start_session","args":{"config":{"mode":"toggle","enablePolish":false}}})"},
                              0.5, input_file_variable());
    EXPECT_EQ(output.exit_code, 0);
    EXPECT_EQ(output.lines,
              (std::vector<std::string>{
                  R"({"ok":null})", R"({"event":"session:state_changed","payload":{"state":"recording"}})",
                  R"({"ok":null})", R"({"event":"session:state_changed","payload":{"state":"idle"}})",
                  R"({"event":"session:error","payload":{"message":"Audio error: Device not found: No such mic","code":"pipeline_start_failed"}})"}));
}

TEST(HarnessSession, ASignedOutCloudSessionRecordsFromTheFileAndSaysWhyNothingIsRecognised) {
    const std::string start = R"({"cmd":"start_session","args":{"config":{"mode":"toggle","enablePolish":false}}})";
    auto output = run_harness({start, start, R"({"cmd":"cancel_session","args":{}})"}, 1.0,
                              input_file_variable() + " MURMO_BACKEND_URL=http://127.0.0.1:9");
    EXPECT_EQ(output.exit_code, 0);
    EXPECT_EQ(output.lines,
              (std::vector<std::string>{
                  R"({"event":"session:state_changed","payload":{"state":"recording"}})", R"({"ok":null})",
                  R"({"event":"session:error","payload":{"message":"Auth error: 请先登录 orlenta.com 账号以使用语音识别","code":"stt_failed"}})",
                  R"({"err":"Session error: Cannot start session from state: Recording"})",
                  R"({"event":"session:state_changed","payload":{"state":"idle"}})", R"({"ok":null})"}));
}

}  // namespace
}  // namespace murmo
