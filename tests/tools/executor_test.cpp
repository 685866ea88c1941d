/*
 * Drives a ToolExecutor over fake tools in a shared registry and compares whole ToolResult values:
 * call id, output text and success flag. A call goes from its JSON text through lookup and
 * parsing, then through the confirm callback if the tool is Dangerous, to the tool's execute. The
 * fakes record runs, start and stop in atomics, because a tool can still be running on another
 * thread after the executor has returned. The fixture holds the same Notify as the executor, which
 * lets a test abort a call while it runs.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "runtime/runtime.hpp"
#include "tools/executor.hpp"

namespace murmo::tools {
namespace {

// A tool whose behaviour the test picks: answer, fail, or wait until stopped.
class FakeTool : public Tool {
public:
    enum class Mode { Echo, Fail, WaitForStop };
    FakeTool(std::string name, Mode mode, ToolPermission permission = ToolPermission::Safe)
        : name_(std::move(name)), mode_(mode), permission_(permission) {}
    std::string name() const override { return name_; }
    std::string description() const override { return "fake"; }
    Json parameters_schema() const override { return {{"type", "object"}}; }
    ToolPermission permission() const override { return permission_; }
    ToolOutcome execute(Json arguments, std::stop_token stop) const override {
        // Counted before the mode is looked at, so a failing run counts as well. A count of 0
        // therefore proves that the executor never reached the tool.
        ++runs;
        if (mode_ == Mode::Fail) return std::unexpected("it broke");
        if (mode_ == Mode::WaitForStop) {
            // Set before the wait loop so that another thread can tell the tool is really running
            // before it aborts.
            started = true;
            while (!stop.stop_requested()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
            stopped = true;
            // This text must not show up in a result: by the time the tool returns it, the
            // executor has already answered "User aborted".
            return "too late";
        }
        return "echo " + arguments.dump();
    }
    // The flags are mutable because execute is const, and atomic because the test thread reads
    // them while the tool may run elsewhere.
    mutable std::atomic<int> runs = 0;
    mutable std::atomic<bool> started = false;
    mutable std::atomic<bool> stopped = false;

private:
    std::string name_;
    Mode mode_;
    ToolPermission permission_;
};

ToolCall call(std::string id, std::string name, std::string arguments) {
    return {std::move(id), "function", {std::move(name), std::move(arguments)}};
}

class ExecutorTest : public ::testing::Test {
protected:
    ExecutorTest() {
        registry->register_tool(echo);
        registry->register_tool(failing);
        registry->register_tool(slow);
        registry->register_tool(dangerous);
    }
    // The callback captures the fixture, so it must not outlive the test. It records the question
    // before answering, so refused calls are in the list too.
    ConfirmCallback answer(bool approve) {
        return [this, approve](const std::string& id, const std::string& name, const std::string& summary,
                               const Json& arguments) {
            asked.push_back(id + "|" + name + "|" + summary + "|" + arguments.dump());
            return approve;
        };
    }

    std::shared_ptr<FakeTool> echo = std::make_shared<FakeTool>("echo", FakeTool::Mode::Echo);
    std::shared_ptr<FakeTool> failing = std::make_shared<FakeTool>("failing", FakeTool::Mode::Fail);
    std::shared_ptr<FakeTool> slow = std::make_shared<FakeTool>("slow", FakeTool::Mode::WaitForStop);
    std::shared_ptr<FakeTool> dangerous =
        std::make_shared<FakeTool>("dangerous", FakeTool::Mode::Echo, ToolPermission::Dangerous);
    // The executor is built from registry and abort, so both must be declared before it. The
    // constructor body registers the tools later, which works because the executor holds a pointer
    // to the same registry.
    std::shared_ptr<ToolRegistry> registry = std::make_shared<ToolRegistry>();
    std::shared_ptr<runtime::Notify> abort = std::make_shared<runtime::Notify>();
    ToolExecutor executor{registry, abort};
    std::vector<std::string> asked;
};

TEST_F(ExecutorTest, SingleCallOutcomes) {
    // An empty confirm callback is enough here, since none of these tools is Dangerous.
    EXPECT_EQ(executor.execute_single(call("1", "echo", R"({"a":1})"), {}), (ToolResult{"1", R"(echo {"a":1})", true}));
    EXPECT_EQ(executor.execute_single(call("2", "nope", "{}"), {}), (ToolResult{"2", "Unknown tool: nope", false}));
    EXPECT_EQ(executor.execute_single(call("3", "failing", "{}"), {}),
              (ToolResult{"3", "Execution error: it broke", false}));
    // An empty string is not valid JSON, not even an empty object. Just the prefix is compared,
    // because the rest is the parser's own wording.
    auto invalid = executor.execute_single(call("4", "echo", ""), {});
    EXPECT_FALSE(invalid.success);
    EXPECT_TRUE(invalid.output.starts_with("Invalid arguments JSON: ")) << invalid.output;
    // Call 1 is the single run: call 4 named the same tool but was stopped at parsing.
    EXPECT_EQ(echo->runs, 1);
}

TEST_F(ExecutorTest, DangerousToolAsksWithSummaryAndFullArguments) {
    auto refused = executor.execute_single(call("c1", "dangerous", R"({"command":"rm -rf /tmp/x"})"), answer(false));
    EXPECT_EQ(refused, (ToolResult{"c1", "User denied execution", false}));
    EXPECT_EQ(dangerous->runs, 0);
    ASSERT_EQ(asked.size(), 1u);
    // The summary shows the command after "$ ", while the last part is the complete argument JSON,
    // so the user sees both.
    EXPECT_EQ(asked[0], R"(c1|dangerous|$ rm -rf /tmp/x|{"command":"rm -rf /tmp/x"})");
    EXPECT_TRUE(executor.execute_single(call("c2", "dangerous", "{}"), answer(true)).success);
    EXPECT_EQ(dangerous->runs, 1);
    // Safe tools never ask.
    executor.execute_single(call("c3", "echo", "{}"), answer(false));
    // The two questions are for c1 and c2; c3 would have been refused had it been asked.
    EXPECT_EQ(asked.size(), 2u);
}

TEST_F(ExecutorTest, BatchRunsInOrderAndStopsAtAbort) {
    std::vector<ToolCall> calls{call("a", "echo", "{}"), call("b", "slow", "{}"), call("c", "echo", "{}")};
    // The signal must wait for slow->started, because a notification sent while nobody is waiting
    // is lost and the batch would then hang on the slow tool.
    std::thread aborter([&] {
        while (!slow->started) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        abort->notify_waiters();
    });
    auto results = executor.execute_batch(calls, {});
    aborter.join();
    // The aborted call still gets a result, but call c gets none, so the list is shorter than the
    // batch.
    ASSERT_EQ(results.size(), 2u);
    EXPECT_EQ(results[0], (ToolResult{"a", "echo {}", true}));
    EXPECT_EQ(results[1], (ToolResult{"b", "User aborted", false}));
    EXPECT_EQ(echo->runs, 1);
    // The abandoned tool was told to stop.
    for (int i = 0; i < 200 && !slow->stopped; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // The executor does not wait for the abandoned tool, so the loop above gives it up to 200
    // rounds of 5 ms, about one second, to notice the stop.
    EXPECT_TRUE(slow->stopped);
}

TEST_F(ExecutorTest, DeniedAndFailedCallsDoNotEndTheBatch) {
    std::vector<ToolCall> calls{call("a", "dangerous", "{}"), call("b", "failing", "{}"), call("c", "echo", "{}")};
    // The refusal covers just call a, the one Dangerous tool. Each call keeps its place in the
    // results, so index 2 is call c.
    auto results = executor.execute_batch(calls, answer(false));
    ASSERT_EQ(results.size(), 3u);
    EXPECT_EQ(results[0].output, "User denied execution");
    EXPECT_TRUE(results[2].success);
}

TEST_F(ExecutorTest, AnAbortBeforeTheToolStartsIsNotRemembered) {
    abort->notify_waiters();
    EXPECT_TRUE(executor.execute_single(call("a", "echo", "{}"), {}).success);
}

}  // namespace
}  // namespace murmo::tools
