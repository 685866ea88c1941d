// A whole dictation and a spoken chat turn, as a user has them: the real `murmo` on a desktop
// of its own, global hotkeys pressed through XTest, the microphone played from a recording,
// the text typed into another program's field, the confirmation clicked where the
// accessibility tree shows its button. What the run leaves behind stays in
// <build>/test-output/e2e for whoever looks at it afterwards.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <regex>
#include <thread>

#include <nlohmann/json.hpp>

#include "end_to_end/desktop.hpp"
#include "end_to_end/scenario.hpp"
#include "support/test_env.hpp"

namespace murmo::test::e2e {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;

constexpr const char* kPolished = "你好，世界。";
constexpr const char* kFloating = "murmo floating";
constexpr const char* kChat = "murmo chat";
const std::vector<std::string> kDictationKeys = {"Alt_L", "period"};
const std::vector<std::string> kChatKeys = {"Alt_L", "space"};

std::vector<json> jsonl_records(const fs::path& file) {
    std::vector<json> records;
    std::istringstream lines(read_file(file));
    std::string line;
    while (std::getline(lines, line)) {
        if (!line.empty()) records.push_back(json::parse(line, nullptr, false));
    }
    return records;
}

// The messages of a recorded chat-completions request.
json request_messages(const RecordedRequest& request) {
    auto body = json::parse(request.body, nullptr, false);
    return body.is_object() && body.contains("messages") ? body["messages"] : json::array();
}

// The positions of the state lines in murmo.log, in the order they were written.
std::vector<std::string> state_changes(const std::vector<LogLine>& lines) {
    static const std::regex pattern("Session state: (\\w+ -> \\w+)");
    std::vector<std::string> changes;
    for (const auto& line : lines) {
        std::smatch match;
        if (std::regex_search(line.text, match, pattern)) changes.push_back(match[1]);
    }
    return changes;
}

class EndToEnd : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        scenario_ = std::make_unique<Scenario>(fs::path(MURMO_E2E_OUTPUT_DIR) / "e2e");
        desktop_ = std::make_unique<Desktop>();
    }
    static void TearDownTestSuite() {
        desktop_.reset();
        scenario_.reset();
    }

    void SetUp() override {
        ASSERT_TRUE(desktop_->ok()) << "no X display";
        ASSERT_EQ(scenario_->setup_error(), "");
        if (!started_) {
            started_ = true;
            start_error_ = scenario_->start_murmo();
            // Started after murmo, whose main window takes the focus when it appears, so the
            // window manager leaves the target entry focused.
            if (start_error_.empty()) start_error_ = scenario_->start_target();
        }
        ASSERT_EQ(start_error_, "") << scenario_->log_tail();
    }

    static Scenario& scenario() { return *scenario_; }
    static Desktop& desktop() { return *desktop_; }

    void shoot(const std::string& name) {
        EXPECT_TRUE(screenshot(scenario().screenshots() / (name + ".png"))) << "no screenshot " << name;
    }

    // Holds the keys for `hold`; the window that shows the recording must appear while they
    // are held, and a picture of the screen is taken then. A start slowed down by a loaded
    // machine is waited for, and the keys stay held long enough after it for the words to
    // be recorded, as a user holds them until the recording shows.
    void hold_keys(const std::vector<std::string>& keys, std::chrono::milliseconds hold, const std::string& window,
                   const std::string& shot) {
        desktop().press_keys(keys);
        auto pressed = std::chrono::steady_clock::now();
        EXPECT_TRUE(eventually([&] { return desktop().window_viewable(window); }, 60s))
            << "\"" << window << "\" was not shown while recording" << scenario().log_tail();
        auto shown = std::chrono::steady_clock::now();
        shoot(shot);
        std::this_thread::sleep_until(std::max(pressed + hold, shown + hold - 500ms));
        desktop().release_keys(keys);
    }

    static std::unique_ptr<Scenario> scenario_;
    static std::unique_ptr<Desktop> desktop_;
    static bool started_;
    static std::string start_error_;
};

std::unique_ptr<Scenario> EndToEnd::scenario_;
std::unique_ptr<Desktop> EndToEnd::desktop_;
bool EndToEnd::started_ = false;
std::string EndToEnd::start_error_;

TEST_F(EndToEnd, AHeldDictationHotkeyPutsThePolishedTextIntoTheFocusedField) {
    scenario().server().enqueue(FakeChatServer::text(kPolished));
    auto before = scenario().log_lines().size();

    hold_keys(kDictationKeys, 3s, kFloating, "1-dictation-recording");

    ASSERT_TRUE(scenario().wait_for_log("Session state: Processing -> Ready")) << scenario().log_tail();
    shoot("2-dictation-ready");
    ASSERT_TRUE(eventually([&] { return scenario().target().text() == kPolished; }, 60s))
        << "the field holds \"" << scenario().target().text() << "\"" << scenario().log_tail();
    ASSERT_TRUE(scenario().wait_for_log("Session state: Ready -> Idle")) << scenario().log_tail();
    EXPECT_TRUE(eventually([&] { return !desktop().window_viewable(kFloating); }, 10s))
        << "the floating panel still shows 10 s after the session went idle";
    shoot("3-dictation-done");

    // The field changed once, to the whole text: nothing typed piecemeal, nothing left over.
    EXPECT_EQ(scenario().target().changes().size(), 1u);

    auto requests = scenario().server().requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].header("authorization"), std::string("Bearer ") + kApiKey) << "the key from the keyring";
    auto messages = request_messages(requests[0]);
    ASSERT_FALSE(messages.empty());
    // The synthetic model hears every burst of sound as "speech".
    EXPECT_NE(messages.back().value("content", "").find("speech"), std::string::npos) << messages.dump();

    // The floating page adds the dictation to the history once the text is in, on its own time.
    json config;
    json records = json::array();
    EXPECT_TRUE(eventually(
        [&] {
            config = json::parse(read_file(scenario().app_data() / "config.json"), nullptr, false);
            records = config.is_object() ? config.value("history", json::object()).value("records", json::array())
                                         : json::array();
            return !records.empty();
        },
        60s));
    ASSERT_FALSE(records.empty()) << config.dump();
    EXPECT_EQ(records[0].value("injectedText", ""), kPolished);

    auto sessions = jsonl_records(scenario().app_data() / "data" / "sessions.jsonl");
    ASSERT_EQ(sessions.size(), 1u);
    EXPECT_EQ(sessions[0].value("mode", ""), "dictation");

    auto lines = scenario().log_lines();
    std::vector<LogLine> run(lines.begin() + static_cast<std::ptrdiff_t>(before), lines.end());
    EXPECT_EQ(state_changes(run), (std::vector<std::string>{"Idle -> Recording", "Recording -> Processing",
                                                            "Processing -> Ready", "Ready -> Idle"}));
}

TEST_F(EndToEnd, AHeldChatHotkeyRunsAConfirmedCommandAndShowsTheAnswer) {
    auto marker = scenario().root() / "chat-marker";
    json arguments = {{"command", "touch '" + marker.string() + "' && echo marker-made"}};
    scenario().server().enqueue(FakeChatServer::stream_events(
        {FakeChatServer::tool_call_chunk(0, "call_e2e", "run_command", arguments.dump()), "[DONE]"}));
    scenario().server().enqueue(FakeChatServer::stream_events({FakeChatServer::content_chunk("完成。"), "[DONE]"}));
    auto requests_before = scenario().server().request_count();
    auto chats_before = scenario().log_count("Session state:");

    hold_keys(kChatKeys, 3s, kChat, "4-chat-recording");

    // The confirmation, found where the accessibility tree places its button.
    std::optional<Accessible> allow;
    ASSERT_TRUE(eventually(
        [&] {
            for (const auto& node : accessibles_in_window(kChat)) {
                if (node.role == "push button" && node.name == "允许" && node.screen.width > 0) allow = node;
            }
            return allow.has_value();
        },
        60s))
        << "no \"允许\" button in the chat window" << scenario().log_tail();
    shoot("5-chat-confirmation");
    EXPECT_FALSE(fs::exists(marker)) << "the command ran before it was allowed";
    desktop().click(allow->screen.x + allow->screen.width / 2, allow->screen.y + allow->screen.height / 2);

    EXPECT_TRUE(eventually([&] { return fs::exists(marker); }, 60s)) << "the allowed command did not run";
    bool answered = eventually(
        [&] {
            for (const auto& node : accessibles_in_window(kChat)) {
                if (node.text.find("完成。") != std::string::npos || node.name.find("完成。") != std::string::npos) {
                    return true;
                }
            }
            return false;
        },
        60s);
    EXPECT_TRUE(answered) << "the chat window does not show the answer" << scenario().log_tail();
    shoot("6-chat-answer");
    EXPECT_TRUE(eventually([&] { return desktop().window_shows_content(kChat); }, 5s))
        << "the chat window is a black box";

    auto requests = scenario().server().requests();
    ASSERT_EQ(requests.size(), requests_before + 2) << scenario().log_tail();
    auto messages = request_messages(requests.back());
    bool tool_output_sent = false;
    for (const auto& message : messages) {
        if (message.value("role", "") == "tool" && message.value("tool_call_id", "") == "call_e2e") {
            tool_output_sent = message.value("content", "").find("marker-made") != std::string::npos;
        }
    }
    EXPECT_TRUE(tool_output_sent) << messages.dump();

    ASSERT_TRUE(eventually(
        [&] { return jsonl_records(scenario().app_data() / "data" / "sessions.jsonl").size() >= 2; }, 60s))
        << scenario().log_tail();
    auto sessions = jsonl_records(scenario().app_data() / "data" / "sessions.jsonl");
    EXPECT_EQ(sessions.back().value("mode", ""), "chat");
    auto lines = scenario().log_lines();
    auto states = state_changes(lines);
    ASSERT_GT(states.size(), chats_before);
    EXPECT_TRUE(states.back().ends_with("-> Idle")) << states.back();
}

}  // namespace
}  // namespace murmo::test::e2e
