/*
 * Tests how a tool call waits for the user's approval, from the request event to the answering
 * window command, and how an abort ends an approved command. A request blocks its caller, so tests
 * that answer it run it on a second thread, wait for its event and then answer through the app's
 * command table. The pending requests live in the shared AppState, keyed by call id. The observer
 * stores events under a mutex and signals a condition variable, which lets the tests wait for a
 * step instead of guessing its timing.
 */
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "lib/command_table.hpp"
#include "state/app_state.hpp"
#include "support/headless_app.hpp"
#include "support/test_env.hpp"
#include "tools/confirm.hpp"
#include "tools/executor.hpp"

namespace murmo::tools {
namespace {

using namespace std::chrono_literals;

class ConfirmationTest : public ::testing::Test {
protected:
    ConfirmationTest() {
        lib::register_commands(harness.app());
        state = state::AppState::create(config::AppConfig{}, data.path());
        // The commands find their state through the app, so this must be the same object whose
        // pending entries and abort flag the tests inspect.
        harness.app().states().manage(state);
        harness.app().add_event_observer([this](const auto&, const std::string& event, const framework::Payload& payload) {
            std::lock_guard lock(mutex);
            events.push_back({event, payload.value()});
            changed.notify_all();
        });
    }

    // Waits for the n-th event (counting from 1) and returns it.
    std::pair<std::string, Json> wait_event(std::size_t n) {
        std::unique_lock lock(mutex);
        // The predicate looks at the stored list, so an event that came before the wait is found
        // too. EXPECT rather than ASSERT, since ASSERT can't be used in a function that returns a
        // value; after a timeout the caller gets an empty pair.
        EXPECT_TRUE(changed.wait_for(lock, 10s, [&] { return events.size() >= n; }));
        return events.size() >= n ? events[n - 1] : std::pair<std::string, Json>{};
    }
    // Blocks until an answer, a replacement under the same id or the timeout; only an approval
    // gives true.
    bool confirm(const std::string& id, std::chrono::milliseconds wait = 10s) {
        return confirm_with_user(harness.app(), state->pending_confirmations, id, "run_command", "$ ls",
                                 Json{{"command", "ls"}}, wait);
    }
    // Calls the command as the chat window, the one label that is let through.
    framework::Reply answer(const std::string& id, bool approved) {
        return harness.call("tool_confirm_response", {{"callId", id}, {"approved", approved}}, "chat");
    }

    test::TempDir data;
    test::HeadlessApp harness;
    std::shared_ptr<state::AppState> state;
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::pair<std::string, Json>> events;
};

TEST_F(ConfirmationTest, AnswerReachesTheWaitingRequest) {
    // -1 while the request waits, then 0 for refused or 1 for approved; atomic because the waiting
    // thread writes it.
    std::atomic<int> decision = -1;
    std::thread waiter([&] { decision = confirm("call-1") ? 1 : 0; });
    auto [event, payload] = wait_event(1);
    EXPECT_EQ(event, "tool:confirm_request");
    EXPECT_EQ(payload.dump(),
              R"({"arguments":{"command":"ls"},"arguments_summary":"$ ls","call_id":"call-1","tool_name":"run_command"})");
    EXPECT_EQ(answer("call-1", true).value(), Json(nullptr));
    waiter.join();
    EXPECT_EQ(decision, 1);
    // Answered twice, or never asked: null, nothing happens.
    EXPECT_EQ(answer("call-1", false).value(), Json(nullptr));
    EXPECT_EQ(answer("never", true).value(), Json(nullptr));
    // The answer removed the entry, and the two stray answers added none.
    EXPECT_TRUE(state->pending_confirmations->lock()->empty());
}

TEST_F(ConfirmationTest, NoAnswerInTimeRefusesAndTellsTheWindows) {
    EXPECT_FALSE(confirm("late", 50ms));
    // Event 1 is the request itself, event 2 the timeout notice.
    EXPECT_EQ(wait_event(2), (std::pair<std::string, Json>{"tool:confirm_timeout", {{"call_id", "late"}}}));
    // The unanswered request takes its entry with it; a late answer finds nothing.
    EXPECT_TRUE(state->pending_confirmations->lock()->empty());
    EXPECT_EQ(answer("late", true).value(), Json(nullptr));
}

TEST_F(ConfirmationTest, ASecondRequestUnderTheSameIdEndsTheFirstAndKeepsItsOwnEntry) {
    std::atomic<int> first = -1;
    std::atomic<int> second = -1;
    std::thread first_waiter([&] { first = confirm("same") ? 1 : 0; });
    // Makes sure the first request is out before the second starts; otherwise the threads could
    // swap roles.
    wait_event(1);
    std::thread second_waiter([&] { second = confirm("same") ? 1 : 0; });
    first_waiter.join();
    EXPECT_EQ(first, 0);
    // The first one's end told the windows and left the newer entry alone.
    std::unique_lock lock(mutex);
    // Three events: two requests and the notice that the first has ended. The last two may come in
    // either order, so only their number is checked.
    ASSERT_TRUE(changed.wait_for(lock, 10s, [&] { return events.size() >= 3; }));
    // The observer takes this mutex too, so holding it any longer would block whichever thread
    // emits the next event.
    lock.unlock();
    EXPECT_EQ(state->pending_confirmations->lock()->size(), 1u);
    EXPECT_EQ(answer("same", true).value(), Json(nullptr));
    second_waiter.join();
    EXPECT_EQ(second, 1);
}

TEST_F(ConfirmationTest, OnlyTheChatWindowMayAnswer) {
    std::atomic<int> decision = -1;
    std::thread waiter([&] { decision = confirm("c") ? 1 : 0; });
    wait_event(1);
    for (const std::string label : {"feishu", "main", "settings"}) {
        auto refused = harness.call("tool_confirm_response", {{"callId", "c"}, {"approved", true}}, label);
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error(), "tool_confirm_response not allowed on window \"" + label + "\"");
    }
    // The refused answers did not touch the request; the same id can still be approved from the
    // chat window.
    EXPECT_EQ(decision, -1);
    EXPECT_EQ(answer("c", true).value(), Json(nullptr));
    waiter.join();
    EXPECT_EQ(decision, 1);
}

TEST_F(ConfirmationTest, AbortSetsTheFlagAndLeavesConfirmationsWaiting) {
    std::atomic<int> decision = -1;
    std::thread waiter([&] { decision = confirm("c") ? 1 : 0; });
    wait_event(1);
    EXPECT_EQ(harness.call("abort_tool_execution", Json::object(), "chat").value(), Json(nullptr));
    EXPECT_TRUE(state->chat_abort_flag->load());
    // Gives a wrongly woken waiter time to store its decision before the check that it is still
    // -1.
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(decision, -1);
    answer("c", false);
    waiter.join();
    EXPECT_EQ(decision, 0);
}

// A missing "approved" and a numeric call id both make the command fail, unlike an unknown id,
// which gives null.
TEST_F(ConfirmationTest, CommandArgumentsAreChecked) {
    EXPECT_FALSE(harness.call("tool_confirm_response", {{"callId", "x"}}, "chat"));
    EXPECT_FALSE(harness.call("tool_confirm_response", {{"callId", 1}, {"approved", true}}, "chat"));
}

bool process_gone(pid_t pid) {
    // Signal 0 delivers nothing and only tests whether the process can be signalled.
    if (::kill(pid, 0) != 0) return true;
    // A zombie waiting for its parent to reap it no longer runs.
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(stat, line);
    // The program name stands in parentheses and may itself contain spaces or ")", so the search
    // runs from the end. In "4242 (sleep) Z 1" the last ")" is at 11 and the state letter at 13.
    // An empty line counts as not gone, and the caller polls again.
    auto close = line.rfind(')');
    return close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'Z';
}

// The whole path: the model calls run_command, the user approves it in the chat window,
// then aborts it; neither the shell nor what it started outlives the abort.
TEST_F(ConfirmationTest, ApprovedThenAbortedCommandLeavesNoProcessBehind) {
    auto pids = data.path() / "pids";
    // Writes the shell's pid and the background sleep's pid to a temporary file and renames it, so
    // once the final name exists both numbers are in it. The closing wait keeps the shell alive
    // until the abort.
    auto command = "echo $$ > '" + pids.string() + ".tmp'; sleep 60 & echo $! >> '" + pids.string() +
                   ".tmp'; mv '" + pids.string() + ".tmp' '" + pids.string() + "'; wait";
    // Shares tool_abort with the state, which is how the abort command reaches this executor.
    ToolExecutor executor(state->tool_registry, state->tool_abort);
    auto confirm_callback = front_end_confirm(harness.app(), state->pending_confirmations);
    ToolCall call{"run-1", "function", {"run_command", Json{{"command", command}}.dump()}};

    ToolResult result;
    std::thread chat([&] { result = executor.execute_single(call, confirm_callback); });
    auto [event, payload] = wait_event(1);
    ASSERT_EQ(event, "tool:confirm_request");
    EXPECT_EQ(payload.at("arguments").at("command"), command);
    answer("run-1", true);

    // Polls for at most 500 × 10 ms, about 5 seconds.
    for (int i = 0; i < 500 && !std::filesystem::exists(pids); ++i) std::this_thread::sleep_for(10ms);
    std::ifstream in(pids);
    // Zero marks a number that was not read. The checks below must stop on it, because kill with
    // pid 0 addresses the test's own process group.
    pid_t shell = 0, sleeper = 0;
    in >> shell >> sleeper;
    ASSERT_GT(shell, 0);
    ASSERT_GT(sleeper, 0);
    // Shows that the sleep was running before the abort, so its later absence means something.
    EXPECT_FALSE(process_gone(sleeper));

    harness.call("abort_tool_execution", Json::object(), "chat");
    chat.join();
    // Read only after the join, since the chat thread writes it.
    EXPECT_EQ(result, (ToolResult{"run-1", "User aborted", false}));
    bool gone = false;
    // The processes may take a moment to disappear after the call has returned, so both are polled
    // for up to 3 seconds, far less than the 60 after which the sleep would end by itself.
    for (int i = 0; i < 300 && !gone; ++i) {
        gone = process_gone(shell) && process_gone(sleeper);
        if (!gone) std::this_thread::sleep_for(10ms);
    }
    EXPECT_TRUE(gone) << "shell " << shell << " or sleep " << sleeper << " still running";
}

}  // namespace
}  // namespace murmo::tools
