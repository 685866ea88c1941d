/*
 * Runs whole chat turns against a fake server and checks the reply, the request bodies the server
 * got and the events the app emitted. A test scripts the server's streams first, because the turn
 * runs to its end inside one blocking call. When a stream carries tool calls, the turn runs them
 * and puts their results into its next request; it goes on until a round has no calls, ten rounds
 * have passed, or an error or abort ends it. The fixture's observer collects the events in a list
 * that a mutex guards.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <mutex>
#include <thread>

#include "support/fake_chat_server.hpp"
#include "support/headless_app.hpp"
#include "support/test_env.hpp"
#include "tools/builtin/file_ops.hpp"
#include "tools/builtin/shell.hpp"
#include "tools/chat.hpp"

namespace murmo::tools {
namespace {

using test::FakeChatServer;
using namespace std::chrono_literals;

// A tool that waits until it is stopped (the user's abort).
class SlowTool : public Tool {
public:
    std::string name() const override { return "slow"; }
    std::string description() const override { return "waits"; }
    Json parameters_schema() const override { return {{"type", "object"}}; }
    // With this permission the tool runs although the abort test passes no confirm callback.
    ToolPermission permission() const override { return ToolPermission::Safe; }
    ToolOutcome execute(Json, std::stop_token stop) const override {
        // Set before the wait, so a thread that sees it knows the tool is inside execute and can
        // be stopped there.
        started = true;
        while (!stop.stop_requested()) std::this_thread::sleep_for(5ms);
        return "done";
    }
    // Mutable because execute is const, atomic because another thread polls it. It is not reset,
    // so after a first call it says nothing about a second one.
    mutable std::atomic<bool> started = false;
};

class ChatWithToolsTest : public ::testing::Test {
protected:
    ChatWithToolsTest() {
        registry->register_tool(std::make_shared<builtin::file_ops::WriteFile>());
        registry->register_tool(std::make_shared<builtin::shell::RunCommand>());
        // The registry gets the same object the fixture holds, so a test can watch the instance
        // that the turn runs.
        registry->register_tool(slow);
        harness.app().add_event_observer([this](const auto&, const std::string& event, const framework::Payload& payload) {
            std::lock_guard lock(mutex);
            // Name, space and compact JSON in one string: a single comparison covers the event and
            // its payload, and a prefix is enough to pick out a kind of event.
            events.push_back(event + " " + payload.dump());
        });
    }

    // Blocks until the turn is over. An empty confirm suits tests whose tools need no approval;
    // the abort test raises the two signals passed here from a second thread.
    Result<std::string> chat(const ConfirmCallback& confirm = {}) {
        polish::PolishClient client(server.base_url(), "chat", "key");
        return chat_stream_with_tools(client, harness.app(), std::string("## ctx"), std::nullopt,
                                      {{"user", "hello"}}, registry->definitions(), registry, tool_abort, confirm,
                                      abort_flag);
    }
    // Returns copies in order of arrival, so the caller can go through them without the lock. An
    // empty prefix matches every event.
    std::vector<std::string> events_of(std::string_view prefix) {
        std::lock_guard lock(mutex);
        std::vector<std::string> out;
        for (const auto& e : events) {
            if (e.starts_with(prefix)) out.push_back(e);
        }
        return out;
    }
    // Puts a whole call into one chunk. The arguments travel as JSON text inside the chunk's JSON,
    // hence the dump.
    static std::string call_chunk(unsigned index, std::string id, std::string name, const Json& arguments) {
        return FakeChatServer::tool_call_chunk(index, std::move(id), std::move(name), arguments.dump());
    }

    test::TempDir dir;
    FakeChatServer server;
    test::HeadlessApp harness;
    std::shared_ptr<ToolRegistry> registry = std::make_shared<ToolRegistry>();
    std::shared_ptr<SlowTool> slow = std::make_shared<SlowTool>();
    // Abort has two halves: this one reaches the tool executor and ends the running tool, while
    // abort_flag ends the reading of the model's stream.
    std::shared_ptr<runtime::Notify> tool_abort = std::make_shared<runtime::Notify>();
    polish::AbortFlag abort_flag = std::make_shared<std::atomic<bool>>(false);
    std::mutex mutex;
    std::vector<std::string> events;
};

TEST_F(ChatWithToolsTest, TwoToolsOverTwoRoundsOneConfirmedOneRefused) {
    auto file = (dir.path() / "note.txt").string();
    auto marker = (dir.path() / "ran").string();
    // The 13-byte pieces cut through events and JSON, so the client has to join them before it can
    // parse anything.
    server.enqueue(FakeChatServer::stream_events(
        {FakeChatServer::content_chunk("Writing"), call_chunk(0, "call_w", "write_file", {{"path", file}, {"content", "hi"}}),
         "[DONE]"},
        13));
    server.enqueue(FakeChatServer::stream_events(
        {call_chunk(0, "call_r", "run_command", {{"command", "touch " + marker}}), "[DONE]"}));
    server.enqueue(FakeChatServer::stream_events({FakeChatServer::content_chunk("All "),
                                                  FakeChatServer::content_chunk("done"), "[DONE]"}));
    std::vector<std::string> asked;
    // Approves by tool name: the write goes ahead and the shell command is refused, which the
    // missing marker file proves.
    auto reply = chat([&](const std::string& id, const std::string& name, const std::string& summary, const Json&) {
        asked.push_back(id + " " + name + " " + summary);
        return name == "write_file";
    });

    ASSERT_TRUE(reply) << reply.error().to_string();
    // Only the last round's text is the reply; "Writing" from the first round stays in the message
    // history.
    EXPECT_EQ(*reply, "All done");
    EXPECT_EQ(test::read_file(file), "hi");
    EXPECT_FALSE(std::filesystem::exists(marker));
    // The summaries shown to the user: path and size for a write ("hi" gives 2B), the command
    // after "$ " for a shell call.
    EXPECT_EQ(asked, (std::vector<std::string>{"call_w write_file " + file + " (2B)",
                                               "call_r run_command $ touch " + marker}));
    ASSERT_EQ(server.request_count(), 3u);

    auto first = Json::parse(server.body(0));
    EXPECT_EQ(first.at("model"), "chat");
    EXPECT_EQ(first.at("tool_choice"), "auto");
    EXPECT_EQ(first.at("tools").size(), 3u);
    // The system message, which ends with the context text, and the user's message.
    EXPECT_EQ(first.at("messages").size(), 2u);
    EXPECT_TRUE(first.at("messages")[0].at("content").get<std::string>().ends_with("\n\n## ctx"));

    auto third = Json::parse(server.body(2));
    auto messages = third.at("messages");
    // The first two messages, then an assistant message and a tool result for each of the two
    // finished rounds: 2 + 2 + 2 = 6.
    ASSERT_EQ(messages.size(), 6u);
    // The arguments are a JSON string, not an object: the inner dump makes the text and the outer
    // one quotes and escapes it. Parsing and dumping the expected message again makes its key
    // order equal to that of the actual one.
    EXPECT_EQ(messages[2].dump(),
              Json::parse(R"({"role":"assistant","content":"Writing","tool_calls":[{"id":"call_w","type":"function",)"
                          R"("function":{"name":"write_file","arguments":)" +
                          Json(Json{{"content", "hi"}, {"path", file}}.dump()).dump() + "}}]}")
                  .dump());
    EXPECT_EQ(messages[3].at("role"), "tool");
    EXPECT_EQ(messages[3].at("content"), "Written 2 bytes to " + file);
    EXPECT_FALSE(messages[4].contains("content"));  // no text in the second round
    EXPECT_EQ(messages[5].at("tool_call_id"), "call_r");
    EXPECT_EQ(messages[5].at("content"), "User denied execution");

    // A refused call is announced like one that runs, and its refusal arrives as an unsuccessful
    // result.
    EXPECT_EQ(events_of("tool:"),
              (std::vector<std::string>{
                  R"(tool:executing {"call_id":"call_w","tool_name":"write_file"})",
                  R"(tool:result {"output":"Written 2 bytes to )" + file +
                      R"(","success":true,"tool_call_id":"call_w","tool_name":"write_file"})",
                  R"(tool:executing {"call_id":"call_r","tool_name":"run_command"})",
                  R"(tool:result {"output":"User denied execution","success":false,"tool_call_id":"call_r","tool_name":"run_command"})",
              }));
    // The accumulated text starts afresh with each round, so "Writing" is not part of it.
    EXPECT_EQ(events_of("chat:delta").back(), R"(chat:delta {"accumulated":"All done","delta":"done"})");
}

// Fragments with the same index form one call: a later name replaces an earlier one ("wrong"
// becomes write_file), while argument pieces are appended. The last piece for index 0 comes after
// [DONE] and still counts; without it the arguments would be incomplete JSON and no file would be
// written.
TEST_F(ChatWithToolsTest, FragmentsAreAssembledByIndex) {
    // Written with CR LF line ends in 3-byte pieces, as some proxies pass streams on.
    server.enqueue(FakeChatServer::stream_events({
        FakeChatServer::tool_call_chunk(0, "a", "wrong", std::nullopt),
        FakeChatServer::tool_call_chunk(0, std::nullopt, "write_file", R"({"path":")"),
        FakeChatServer::tool_call_chunk(2, "c", "nope", ""),
        FakeChatServer::tool_call_chunk(4000000000u, "huge", "nope", "{}"),
        "[DONE]",
        FakeChatServer::tool_call_chunk(0, std::nullopt, std::nullopt, (dir.path() / "f").string() + R"(","content":"x"})"),
    }, 3, "\r\n"));
    // This stream has no [DONE]; the end of the response finishes the round as well.
    server.enqueue(FakeChatServer::stream_events({FakeChatServer::content_chunk("ok")}));
    ASSERT_EQ(chat([](auto&&...) { return true; }).value(), "ok");
    EXPECT_EQ(test::read_file(dir.path() / "f"), "x");
    // Entry 1 had no id and was dropped; the huge index was ignored.
    auto tool_messages = Json::parse(server.body(1)).at("messages");
    // System, user, one assistant message with calls "a" and "c", and a tool result for each of
    // them.
    ASSERT_EQ(tool_messages.size(), 5u);
    EXPECT_EQ(tool_messages[2].at("tool_calls").size(), 2u);
    EXPECT_EQ(tool_messages[4].at("content"), "Unknown tool: nope");
}

// The fallback answers every request with another tool call, so only the limit ends the turn.
// Reaching it is no error: the reply is the last round's text, here empty.
TEST_F(ChatWithToolsTest, StopsAfterTenRounds) {
    server.set_fallback(FakeChatServer::stream_events({call_chunk(0, "again", "nope", Json::object())}));
    EXPECT_EQ(chat().value(), "");
    EXPECT_EQ(server.request_count(), 10u);
}

TEST_F(ChatWithToolsTest, AbortDuringAToolEndsTheTurnAtTheNextChunk) {
    server.enqueue(FakeChatServer::stream_events({call_chunk(0, "s1", "slow", Json::object()),
                                                  call_chunk(1, "s2", "slow", Json::object())}));
    server.enqueue(FakeChatServer::stream_events({FakeChatServer::content_chunk("never shown")}));
    std::thread user([&] {
        while (!slow->started) std::this_thread::sleep_for(5ms);
        // What abort_tool_execution does.
        tool_abort->notify_waiters();
        abort_flag->store(true);
    });
    auto reply = chat();
    // Joined before the assertions: a failing ASSERT leaves the function, and destroying a thread
    // that is still joinable terminates the program.
    user.join();
    ASSERT_FALSE(reply);
    EXPECT_EQ(reply.error().to_string(), "Polish error: interrupted");
    // Both calls were announced, but only the first has a result event.
    EXPECT_EQ(events_of("tool:executing").size(), 2u);
    EXPECT_EQ(events_of("tool:result"),
              (std::vector<std::string>{
                  R"(tool:result {"output":"User aborted","success":false,"tool_call_id":"s1","tool_name":"slow"})"}));
    // Aborting the tool does not itself prevent the next request; the turn ends while that second
    // reply is being read.
    EXPECT_EQ(server.request_count(), 2u);
}

// With an empty definitions list the request leaves out both tool keys instead of sending an empty
// array, even though a registry is passed.
TEST_F(ChatWithToolsTest, AReplyWithOnlyTextIsOneRequestWithoutToolEvents) {
    server.enqueue(FakeChatServer::stream_events({FakeChatServer::content_chunk("hi"), "[DONE]"}));
    polish::PolishClient client(server.base_url(), "chat", "key");
    auto reply = chat_stream_with_tools(client, harness.app(), std::nullopt, std::nullopt, {{"user", "q"}}, {},
                                        registry, tool_abort, {}, abort_flag);
    EXPECT_EQ(reply.value(), "hi");
    EXPECT_EQ(server.request_count(), 1u);
    auto body = Json::parse(server.body(0));
    EXPECT_FALSE(body.contains("tools"));
    EXPECT_FALSE(body.contains("tool_choice"));
    EXPECT_TRUE(events_of("tool:").empty());
}

TEST_F(ChatWithToolsTest, EachRoundsTextIsGatheredAndShownWholeBeforeItsToolsRun) {
    // Pieces after a round's first are held for the whole round: only its end shows them.
    polish::ClientLimits limits;
    // Far longer than the test runs, so the timer can't release held text and whatever appears was
    // shown by the end of a round.
    limits.delta_interval = std::chrono::hours(1);
    // One chunk per character, then the optional call: a 2000-character text becomes 2000 deltas
    // from the model.
    auto round = [](const std::string& text, std::optional<std::string> call) {
        std::vector<std::string> payloads;
        for (char c : text) payloads.push_back(FakeChatServer::content_chunk(std::string(1, c)));
        if (call) payloads.push_back(FakeChatServer::tool_call_chunk(0, *call, "nope", "{}"));
        payloads.push_back("[DONE]");
        return FakeChatServer::stream_events(payloads, 512);
    };
    const std::string first(2000, 'a');
    const std::string second = "Done " + std::string(1995, 'b');
    server.enqueue(round(first, "c1"));
    server.enqueue(round(second, std::nullopt));
    polish::PolishClient client(server.base_url(), "chat", "key", limits);
    auto reply = chat_stream_with_tools(client, harness.app(), std::nullopt, std::nullopt, {{"user", "q"}},
                                        registry->definitions(), registry, tool_abort, {}, abort_flag);
    ASSERT_TRUE(reply) << reply.error().to_string();
    // The reply holds the second round's text alone, without the 2000 letters of the first.
    EXPECT_EQ(*reply, second);

    auto delta = [](const std::string& accumulated, const std::string& piece) {
        return "chat:delta " + Json{{"accumulated", accumulated}, {"delta", piece}}.dump();
    };
    std::vector<std::string> seen;
    for (const auto& event : events_of("")) {
        if (!event.starts_with("tool:result")) seen.push_back(event);
    }
    // Each round shows its first character at once and the other 1999 together at its end. The
    // first round's remainder must come before tool:executing, or the window would show the tool
    // ahead of the text that led to it.
    EXPECT_EQ(seen, (std::vector<std::string>{delta("a", "a"), delta(first, first.substr(1)),
                                              R"(tool:executing {"call_id":"c1","tool_name":"nope"})", delta("D", "D"),
                                              delta(second, second.substr(1))}));
}

// The first round succeeds and its tool call is handled, yet a failure in the second request makes
// the whole turn an error, with no partial reply.
TEST_F(ChatWithToolsTest, ServiceErrorFailsTheWholeCall) {
    server.enqueue(FakeChatServer::stream_events({call_chunk(0, "x", "nope", Json::object())}));
    server.enqueue(FakeChatServer::error(500, "broken"));
    auto reply = chat();
    ASSERT_FALSE(reply);
    EXPECT_EQ(reply.error().to_string(), "Polish error: API error 500 Internal Server Error: broken");
}

}  // namespace
}  // namespace murmo::tools
