/*
 * Sends inject_text through the headless app's router, as a window would, with each outside effect
 * replaced by a scripted step. The steps note their calls in one shared list, so a test can check
 * which path was tried, in which order, and whether the session was cancelled and a monitor
 * started. The fixture's focus, length and error fields script the outcome, and inject returns the
 * reply together with the injection:result payload for comparison as exact text.
 */
#include <gtest/gtest.h>

#include "injection/commands.hpp"
#include "state/app_state.hpp"
#include "support/headless_app.hpp"
#include "support/test_env.hpp"

namespace murmo::injection::commands {
namespace {

using namespace std::chrono_literals;

class InjectTextTest : public ::testing::Test {
protected:
    // The state has to be managed before the command is called, and it is built with the temporary
    // directory's path.
    InjectTextTest() {
        state = state::AppState::create(config::AppConfig::defaults(), data.path());
        app.app().states().manage(state);
        // steps() runs anew for each command, but its functions read the fixture's fields when
        // they are called, so a test may change these between calls.
        app.app().router().add("inject_text", framework::CommandMode::Async,
                               [this](framework::CommandContext& context) { return inject_text(context, steps()); });
    }

    InjectSteps steps() {
        InjectSteps s;
        s.is_text_focused = [this] { return focused; };
        // Each read takes the next scripted length, but the last one stays. {3, 5} reads as 3 then
        // 5, a lone {5} reads as 5 however often it is asked for, and an empty list means the
        // length is unreadable. The counter rises in that case too.
        s.focused_text_length = [this]() -> std::optional<std::int64_t> {
            ++length_reads;
            if (lengths.empty()) return std::nullopt;
            auto next = lengths.front();
            if (lengths.size() > 1) lengths.erase(lengths.begin());
            return next;
        };
        // The call is noted before the scripted error is returned, so failed attempts appear in
        // the list as well.
        s.via_clipboard = [this](const std::string& text, framework::App&, std::int32_t pid) -> VoidResult {
            calls.push_back("clipboard " + text + " pid=" + std::to_string(pid));
            if (clipboard_error) return fail(AppError::injection(*clipboard_error));
            return {};
        };
        s.via_keyboard = [this](const std::string& text) -> VoidResult {
            calls.push_back("keyboard " + text);
            if (keyboard_error) return fail(AppError::injection(*keyboard_error));
            return {};
        };
        s.wait = [this](std::chrono::milliseconds duration) { waits.push_back(duration); };
        s.cancel_session = [this](framework::App&, const std::shared_ptr<state::AppState>&) -> VoidResult {
            calls.push_back("cancel");
            if (cancel_error) return fail(AppError::session(*cancel_error));
            return {};
        };
        s.spawn_monitor = [this](framework::App&, const std::string& text, std::uint64_t generation) {
            calls.push_back("monitor " + text + " generation=" + std::to_string(generation));
        };
        return s;
    }

    // The reply exactly as the page gets it, and the event's payload exactly as sent.
    std::pair<std::string, std::string> inject(const std::string& text) {
        auto reply = app.call_text("inject_text", {{"text", text}}, "floating");
        std::string event;
        // The backend's events are walked to the end and the last injection:result wins, so
        // results of earlier injections in the same test do not get in the way.
        for (const auto& delivered : app.backend().events()) {
            if (delivered.event == "injection:result") event = delivered.payload_text;
        }
        return {reply.value_or("err: " + reply.error()), event};
    }

    // Declared first and so destroyed last: the directory outlives the app and the state that use
    // it.
    test::TempDir data;
    test::HeadlessApp app;
    std::shared_ptr<state::AppState> state;
    bool focused = true;
    std::vector<std::int64_t> lengths;
    std::optional<std::string> clipboard_error, keyboard_error, cancel_error;
    int length_reads = 0;
    std::vector<std::string> calls;
    std::vector<std::chrono::milliseconds> waits;
};

// The window is checked before any step runs. The second call comes from the permitted window, so
// its error is about the missing argument alone.
TEST_F(InjectTextTest, OnlyTheFloatingPanelMayInsertText) {
    auto reply = app.call("inject_text", {{"text", "x"}}, "main");
    EXPECT_EQ(reply.error(), "inject_text not allowed on window \"main\"");
    EXPECT_TRUE(calls.empty());
    reply = app.call("inject_text", Json::object(), "floating");
    EXPECT_EQ(reply.error(), "invalid args `text` for command `inject_text`: command inject_text missing required key text");
}

TEST_F(InjectTextTest, RepliesAndReportsEachOutcome) {
    struct Case {
        const char* name;
        bool focused;
        std::vector<std::int64_t> lengths;  // before, after
        std::optional<std::string> clipboard_error, keyboard_error;
        std::string reply;
        std::vector<std::string> calls;
    };
    // Both an untouched field and a missing text field are reported with the method "clipboard",
    // even where the text was typed or the paste itself failed.
    const std::string ok_clipboard = R"({"success":true,"method":"clipboard","error":null})";
    const Case cases[] = {
        {"pasted into a field that grew", true, {3, 5}, {}, {}, ok_clipboard,
         {"clipboard t pid=77", "cancel", "monitor t generation=1"}},
        {"length unreadable: no post-check", true, {}, {}, {}, ok_clipboard,
         {"clipboard t pid=77", "cancel", "monitor t generation=1"}},
        {"empty field stays empty: still a success", true, {0, 0}, {}, {}, ok_clipboard,
         {"clipboard t pid=77", "cancel", "monitor t generation=1"}},
        {"field unchanged after the paste", true, {5, 5}, {}, {},
         R"({"success":false,"method":"clipboard","error":"text_unchanged_after_paste"})", {"clipboard t pid=77", "cancel"}},
        {"typed after a failed paste", true, {5, 6}, "busy", {}, R"({"success":true,"method":"keyboard","error":null})",
         {"clipboard t pid=77", "keyboard t", "cancel", "monitor t generation=1"}},
        {"typed, but the field did not change", true, {5, 5}, "busy", {},
         R"({"success":false,"method":"clipboard","error":"text_unchanged_after_paste"})",
         {"clipboard t pid=77", "keyboard t", "cancel"}},
        {"both paths failed", true, {5}, "busy", "no key",
         R"({"success":false,"method":"clipboard","error":"clipboard: Injection error: busy; keyboard: Injection error: no key"})",
         {"clipboard t pid=77", "keyboard t", "cancel"}},
        {"no text field: pasted anyway", false, {}, {}, {},
         R"({"success":false,"method":"clipboard","error":"no_text_input_focused"})", {"clipboard t pid=77", "cancel"}},
        // Keys sent to a focused button would press it: no typing.
        {"no text field and the paste failed", false, {}, "busy", {},
         R"({"success":false,"method":"clipboard","error":"no_text_input_focused"})", {"clipboard t pid=77", "cancel"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        state->target_pid->store(77);
        // Starting again from 0 makes the generation 1 after each success, whatever the earlier
        // cases did.
        state->monitor_generation->store(0);
        focused = c.focused;
        lengths = c.lengths;
        clipboard_error = c.clipboard_error;
        keyboard_error = c.keyboard_error;
        calls.clear();
        length_reads = 0;
        auto [reply, event] = inject("t");
        EXPECT_EQ(reply, c.reply);
        // The event carries the reply's three fields plus the text, and the dumped strings are
        // compared, so the order of the keys counts too.
        auto expected_event = framework::Payload(Json::parse(c.reply)).value();
        expected_event["text"] = "t";
        EXPECT_EQ(event, expected_event.dump());
        EXPECT_EQ(calls, c.calls);
        bool success = Json::parse(c.reply)["success"].get<bool>();
        // The generation moves only on success, so a failed injection does not supersede a monitor
        // that is already running.
        EXPECT_EQ(state->monitor_generation->load(), success ? 1u : 0u);
        // The length is read before and after only around a success into a text field.
        int expected_reads = !c.focused ? 0 : (success || c.reply.find("unchanged") != std::string::npos) && !c.lengths.empty() ? 2 : 1;
        // A focused field with no readable length costs one read, since without a first value
        // there is nothing to compare. When both paths fail the second read is left out as well.
        // {5, 5} costs two reads, and no focus costs none.
        EXPECT_EQ(length_reads, expected_reads);
    }
}

// The session error is absent from both the reply and the event, and the monitor still starts
// after it.
TEST_F(InjectTextTest, PostCheckWaitsAndSessionFailureOnlyWarns) {
    lengths = {2, 4};
    cancel_error = "state change refused";
    auto [reply, event] = inject("中文😀");
    EXPECT_EQ(reply, R"({"success":true,"method":"clipboard","error":null})");
    EXPECT_EQ(event, R"({"error":null,"method":"clipboard","success":true,"text":"中文😀"})");
    // One pause of 150 ms belongs to the single injection so far; the check must stay ahead of the
    // second one, which would pause again.
    EXPECT_EQ(waits, std::vector<std::chrono::milliseconds>{150ms});
    // Each success starts a newer generation.
    EXPECT_EQ(calls.back(), "monitor 中文😀 generation=1");
    // The first injection left only the 4 in the list. Without a refill both reads would give 4,
    // and the second injection would count as an unchanged field.
    lengths = {2, 4};
    (void)inject("again");
    EXPECT_EQ(calls.back(), "monitor again generation=2");
}

}  // namespace
}  // namespace murmo::injection::commands
