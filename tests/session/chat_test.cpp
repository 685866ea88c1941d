// The chat: opening the window, typed questions and their refusals, the replies a failure,
// an abort or missing credentials give, a spoken question through the real pipeline, and a
// tool that runs only with the chat window's consent.

#include <gtest/gtest.h>

#include <filesystem>
#include <future>

#include "session/flow_fixtures.hpp"
#include "tools/registry.hpp"

namespace murmo::session {
namespace {

using namespace std::chrono_literals;
using test::FakeChatServer;

// Common start of the state event lines. In spite of the name it stands before the processing,
// idle and recording states too, not just ready.
const std::string kReady = "session:state_changed ";

// Adds the chat's own helpers to the shared session fixture. The expected events are built as text
// and compared with the recorded lines, so the key order of the JSON counts; payloads that are
// parsed first are compared by value.
class ChatTest : public test::SessionFlow {
protected:
    // Sends the question as the chat window and returns only when the whole turn is over. Tests
    // that must act during a reply therefore call it from a second thread.
    test::CallResult ask(const std::string& text) { return app.call("send_chat_message", {{"text", text}}, "chat"); }

    // Builds a complete streamed reply: one content chunk for each piece, then the end marker. The
    // pieces {"a", "b"} give the reply "ab" in two deltas.
    static test::ChatReply answer(const std::vector<std::string>& pieces) {
        std::vector<std::string> payloads;
        for (const auto& piece : pieces) payloads.push_back(FakeChatServer::content_chunk(piece));
        payloads.push_back("[DONE]");
        return FakeChatServer::stream_events(payloads);
    }

    // The events of one typed turn: processing, ready with the reply and history, idle.
    static std::vector<std::string> turn_events(const std::string& reply, const OrderedJson& history) {
        // An ordered object keeps the keys in the order they are added here, which has to match
        // the order in the emitted event. A sorting JSON type would put "chatHistory" first.
        OrderedJson ready;
        ready["state"] = "ready";
        ready["polishedText"] = reply;
        ready["isChat"] = true;
        ready["chatHistory"] = history;
        return {kReady + R"({"state":"processing","isChat":true})", kReady + ready.dump(),
                kReady + R"({"state":"idle"})"};
    }

    // Turns as the events write them: "role" before "content".
    static OrderedJson turns(std::initializer_list<std::pair<const char*, std::string>> list) {
        OrderedJson history = OrderedJson::array();
        for (const auto& [role, content] : list) history.push_back(OrderedJson{{"role", role}, {"content", content}});
        return history;
    }

    // The payloads of the named event, parsed.
    std::vector<Json> payloads(const std::string& name) {
        // Reads the events recorded so far, in their order, so it can be polled while a turn is
        // still running.
        std::vector<Json> found;
        for (const auto& event : app.backend().events()) {
            if (event.event == name) found.push_back(Json::parse(event.payload_text));
        }
        return found;
    }
};

TEST_F(ChatTest, OpeningTheChatEmptiesTheConversationEachTimeAndLeavesTheSessionIdle) {
    for (int round = 0; round < 2; ++round) {
        // Puts old turns back in each round; otherwise the second round would start empty and
        // prove nothing about clearing.
        state->chat_history->set({{"user", "old"}, {"assistant", "older"}});
        auto reply = app.call_text("trigger_chat_mode");
        ASSERT_TRUE(reply) << reply.error();
        EXPECT_EQ(*reply, "null");
        EXPECT_TRUE(state->chat_history->copy().empty());
    }
    // Opening the window ends in an idle event that still carries "isChat", unlike the bare idle
    // event that closes a typed turn.
    const std::vector<std::string> pair = {kReady + R"({"state":"ready","isChat":true,"chatHistory":[]})",
                                           kReady + R"({"state":"idle","isChat":true})"};
    auto expected = pair;
    expected.insert(expected.end(), pair.begin(), pair.end());
    EXPECT_EQ(events(), expected);
    EXPECT_EQ(state->session_state->copy(), SessionState::Idle);
    EXPECT_TRUE(state->chat_mode_active->load());

    recording_with("");
    auto busy = app.call("trigger_chat_mode");
    ASSERT_FALSE(busy);
    EXPECT_EQ(busy.error(), "Cannot enter chat mode from state: Recording");
    // Still the four events of the two rounds, so the refusal emitted none.
    EXPECT_EQ(events().size(), 4u);
}

TEST_F(ChatTest, ABlankOrUntimelyQuestionIsRefusedWithItsBareText) {
    state->chat_history->set({{"user", "q"}});
    // Only whitespace is left after the text, so the question is refused although the session is
    // idle and could take one.
    auto blank = ask("  \n ");
    ASSERT_FALSE(blank);
    EXPECT_EQ(blank.error(), "Empty message");

    recording_with("");
    auto busy = ask("hello");
    ASSERT_FALSE(busy);
    EXPECT_EQ(busy.error(), "Cannot send message from state: Recording");

    // Neither refusal may leave a trace: no event, no request, the same conversation, and a
    // recording that goes on.
    EXPECT_TRUE(events().empty());
    EXPECT_EQ(server.request_count(), 0u);
    EXPECT_EQ(state->chat_history->copy(), (std::vector<ChatTurn>{{"user", "q"}}));
    EXPECT_EQ(state->session_state->copy(), SessionState::Recording);
}

TEST_F(ChatTest, TwoQuestionsBuildOneConversation) {
    // Both replies are queued ahead and served in the order of the requests.
    server.enqueue(answer({"第一", "个答案"}));
    server.enqueue(answer({"第二个答案"}));
    // The spaces around the question are trimmed before it is stored, as the expected history
    // shows.
    ASSERT_EQ(ask("  第一个问题 ").value(), Json(nullptr));
    ASSERT_EQ(ask("第二个问题").value(), Json(nullptr));

    auto expected = turn_events("第一个答案", turns({{"user", "第一个问题"}, {"assistant", "第一个答案"}}));
    auto second = turn_events("第二个答案", turns({{"user", "第一个问题"},
                                                   {"assistant", "第一个答案"},
                                                   {"user", "第二个问题"},
                                                   {"assistant", "第二个答案"}}));
    expected.insert(expected.end(), second.begin(), second.end());
    EXPECT_EQ(events(), expected);

    ASSERT_EQ(server.request_count(), 2u);
    auto messages = request_body(1)["messages"];
    // The system prompt, the first question, its answer and the new question: the second request
    // carries the whole conversation, since the server is sent nothing else to remember it by.
    ASSERT_EQ(messages.size(), 4u);
    EXPECT_EQ(messages[0]["role"], "system");
    EXPECT_EQ(messages[1], (Json{{"role", "user"}, {"content", "第一个问题"}}));
    EXPECT_EQ(messages[2], (Json{{"role", "assistant"}, {"content", "第一个答案"}}));
    EXPECT_EQ(messages[3], (Json{{"role", "user"}, {"content", "第二个问题"}}));
    // Each delta event carries the new piece and the text so far: after "第一" the second event adds
    // "个答案" and reaches "第一个答案".
    EXPECT_EQ(payloads("chat:delta").at(1), (Json{{"accumulated", "第一个答案"}, {"delta", "个答案"}}));
    EXPECT_EQ(state->session_state->copy(), SessionState::Idle);
}

TEST_F(ChatTest, WithoutToolsThePlainChatStreamsWithItsOwnPromptAndHints) {
    // An empty registry selects the plain chat with its short prompt instead of the chat with
    // tools.
    state->tool_registry = std::make_shared<tools::ToolRegistry>();
    context::WindowContext context;
    context.app_name = "Editor";
    context.window_title = "notes.txt";
    state->window_context->set(context);
    // An abort sent before the turn is not meant for it.
    state->chat_abort_flag->store(true);
    server.enqueue(answer({"答案"}));
    ASSERT_TRUE(ask("问题"));

    EXPECT_EQ(plain_chat_prompt().size(), 105u);
    ASSERT_EQ(server.request_count(), 1u);
    const auto request = server.requests()[0];
    EXPECT_EQ(request.header("accept"), "text/event-stream");
    EXPECT_EQ(request.header("authorization"), "Bearer k");
    auto body = Json::parse(request.body);
    // The window hint follows the prompt after an empty line, inside the same system message.
    EXPECT_EQ(body["messages"][0]["content"], std::string(plain_chat_prompt()) + "\n\n" + *context.chat_hint());
    EXPECT_EQ(body["messages"][1], (Json{{"role", "user"}, {"content", "问题"}}));
    // The parsed number equals the double 0.7 only because the float is written in its short form.
    // Widened digit by digit, 0.7f would read as about 0.699999988 and differ.
    EXPECT_EQ(body["temperature"], 0.7);
    EXPECT_EQ(body["stream"], true);
    EXPECT_EQ(body["model"], "m");
    EXPECT_EQ(events().at(1), turn_events("答案", turns({{"user", "问题"}, {"assistant", "答案"}}))[1]);
}

TEST_F(ChatTest, AFailureAfterSomeOfTheReplyIsShownButNotKept) {
    auto live = std::make_shared<test::LiveStream>();
    server.enqueue(FakeChatServer::live_stream(live));
    // This piece is queued before the question is sent, and the stream stays open after it, so the
    // reply hangs halfway.
    live->push(FakeChatServer::event(FakeChatServer::content_chunk("一半")));
    auto turn = std::async(std::launch::async, [this] { return ask("问题"); });
    // The break must come after the first delta; stopped earlier, the server would give a failure
    // without any partial reply.
    ASSERT_TRUE(test::eventually([&] { return !payloads("chat:delta").empty(); }, 10s));
    server.stop();  // the connection breaks in the middle of the reply
    // The command itself succeeds. The failure is told to the user through the reply text, not
    // through the command's result.
    ASSERT_EQ(turn.get().value(), Json(nullptr));

    auto shown = events();
    ASSERT_EQ(shown.size(), 3u);
    // Cuts off the event name so that the rest parses as JSON. The reply holds an error text that
    // may vary, so its start and end are checked separately.
    auto ready = Json::parse(shown[1].substr(kReady.size()));
    const std::string reply = ready["polishedText"];
    EXPECT_TRUE(reply.starts_with("（AI 回答失败：Polish error: stream error: ")) << reply;
    EXPECT_TRUE(reply.ends_with("）")) << reply;
    EXPECT_EQ(ready["chatHistory"], Json::parse(turns({{"user", "问题"}}).dump()));
    // The question stays in the conversation without an answer, and neither the half reply nor the
    // failure text is stored, so a later request would not send them on.
    EXPECT_EQ(state->chat_history->copy(), (std::vector<ChatTurn>{{"user", "问题"}}));
}

TEST_F(ChatTest, AnAbortedReplyIsEmptyAndTheQuestionStaysUnanswered) {
    auto live = std::make_shared<test::LiveStream>();
    server.enqueue(FakeChatServer::live_stream(live));
    live->push(FakeChatServer::event(FakeChatServer::content_chunk("开始")));
    auto turn = std::async(std::launch::async, [this] { return ask("问题"); });
    // Makes sure the reply has begun, because an abort that arrives before the turn is ignored.
    ASSERT_TRUE(test::eventually([&] { return !payloads("chat:delta").empty(); }, 10s));
    ASSERT_TRUE(app.call("abort_tool_execution", Json::object(), "chat"));
    // A further piece arrives after the abort on a stream that is still open, and it must not
    // reach the reply.
    live->push(FakeChatServer::event(FakeChatServer::content_chunk("继续")));
    ASSERT_EQ(turn.get().value(), Json(nullptr));
    // Closed only after the turn has returned, which proves that the abort ended it and not the
    // end of the stream.
    live->close();

    // The piece shown before the abort is dropped as well: the final reply is empty, not "开始".
    EXPECT_EQ(events().at(1), turn_events("", turns({{"user", "问题"}}))[1]);
    EXPECT_EQ(state->chat_history->copy(), (std::vector<ChatTurn>{{"user", "问题"}}));
}

TEST_F(ChatTest, WithoutCredentialsTheQuestionComesBackAndTheConversationIsUntouched) {
    state->config->lock()->ai.api_key = "";
    state->chat_history->set({{"user", "earlier"}, {"assistant", "reply"}});
    ASSERT_TRUE(ask("新问题"));
    // The question takes the place of the reply in the ready event, while the history lists only
    // the two earlier turns, so nothing the user typed is lost or stored.
    EXPECT_EQ(events(), turn_events("新问题", turns({{"user", "earlier"}, {"assistant", "reply"}})));
    EXPECT_EQ(server.request_count(), 0u);
    EXPECT_EQ(state->chat_history->copy().size(), 2u);
}

TEST_F(ChatTest, OfTwoQuestionsSentTogetherTheSecondIsRefusedWhileTheFirstIsAnswered) {
    auto live = std::make_shared<test::LiveStream>();
    server.enqueue(FakeChatServer::live_stream(live));
    auto first = std::async(std::launch::async, [this] { return ask("第一个"); });
    // A request that has reached the server shows that the first turn is under way. Without this
    // wait the second question could arrive first and be the one accepted.
    ASSERT_TRUE(test::eventually([&] { return server.request_count() == 1; }, 10s));
    auto second = ask("第二个");
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error(), "Cannot send message from state: Processing");
    // The first reply is released only now, so the refusal above happened while that turn was
    // certainly still waiting.
    live->push(FakeChatServer::event(FakeChatServer::content_chunk("答")));
    live->push(FakeChatServer::event("[DONE]"));
    live->close();
    ASSERT_EQ(first.get().value(), Json(nullptr));
    // The refused question caused no request and, as the next check shows, did not enter the
    // conversation.
    EXPECT_EQ(server.request_count(), 1u);
    EXPECT_EQ(state->chat_history->copy(), (std::vector<ChatTurn>{{"user", "第一个"}, {"assistant", "答"}}));
}

TEST_F(ChatTest, ASpokenChatWithNothingSaidAsksNothing) {
    // Stopping the session looks at this flag to treat the recording as a chat question.
    state->chat_mode_active->store(true);
    state->chat_history->set({{"user", "earlier"}});
    recording_with("");
    EXPECT_EQ(app.call("stop_session").value(), Json(""));
    EXPECT_EQ(server.request_count(), 0u);
    auto shown = events();
    // The events are processing, ready and idle. The ready line is compared only up to its
    // duration, which differs from run to run.
    ASSERT_EQ(shown.size(), 3u);
    EXPECT_TRUE(shown[1].starts_with(
        kReady + R"({"state":"ready","polishedText":"","isChat":true,"chatHistory":[{"role":"user","content":"earlier"}],"durationSeconds":)"))
        << shown[1];
    // A record is written even though nothing was said and nothing was asked.
    EXPECT_EQ(records().at(0).mode, "chat");
}

TEST_F(ChatTest, ASpokenQuestionIsAnsweredInTheChatWindowAndRecordedAsChat) {
    // The word starts with a count of 1, so a raised count would be visible at the end.
    state->config->lock()->dictionary.words = {word("w1", "你好", 1)};
    server.enqueue(answer({"你好，", "我在。"}));
    record_speech(test::kSpokenChatRequest);
    auto reply = app.call("stop_session");
    ASSERT_TRUE(reply) << reply.error();
    EXPECT_EQ(*reply, Json("你好，我在。"));
    // What the recognizer heard is read back and used in the checks below, so they do not depend
    // on one exact transcript.
    const std::string raw = state->transcript->copy();
    ASSERT_FALSE(raw.empty());

    auto shown = events();
    // One event more than a typed turn, because starting to record announces itself first.
    ASSERT_EQ(shown.size(), 4u);
    EXPECT_EQ(shown[0], kReady + R"({"state":"recording","isChat":true})");
    EXPECT_EQ(shown[1], kReady + R"({"state":"processing","isChat":true})");
    OrderedJson ready;
    ready["state"] = "ready";
    ready["polishedText"] = "你好，我在。";
    ready["isChat"] = true;
    ready["chatHistory"] = turns({{"user", raw}, {"assistant", "你好，我在。"}});
    const std::string prefix = kReady + ready.dump();
    // The closing brace is cut off and the duration key put in its place:
    // {...,"chatHistory":[...]} becomes {...,"chatHistory":[...],"durationSeconds": and the number
    // after it is left open.
    ASSERT_TRUE(shown[2].starts_with(prefix.substr(0, prefix.size() - 1) + R"(,"durationSeconds":)")) << shown[2];
    EXPECT_EQ(shown[3], kReady + R"({"state":"idle"})");
    EXPECT_EQ(state->session_state->copy(), SessionState::Idle);

    auto written = records();
    ASSERT_EQ(written.size(), 1u);
    EXPECT_EQ(written[0].mode, "chat");
    EXPECT_EQ(written[0].raw_text, raw);
    EXPECT_EQ(written[0].polished_text, "你好，我在。");
    EXPECT_EQ(written[0].final_text, "你好，我在。");
    EXPECT_EQ(written[0].dictionary_hits, std::vector<std::string>{"你好"});
    // A chat counts its hits in the record but leaves the dictionary as it was.
    EXPECT_EQ(state->config->copy().dictionary.words[0].frequency, 1u);
    // No settings file appears, so the turn did not save the configuration either.
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "config.json"));
}

TEST_F(ChatTest, AShellCommandRunsOnlyWithConsentFromTheChatWindow) {
    const auto marker = dir.path() / "M";
    // The arguments travel as JSON text, so dump() takes care of the escaping; the single quotes
    // keep the path one word for the shell.
    const std::string arguments = Json{{"command", "touch '" + marker.string() + "'"}}.dump();
    // The model's first reply asks for the tool and the second, queued next, is the answer it
    // gives after the tool has run.
    server.enqueue(FakeChatServer::stream_events(
        {FakeChatServer::tool_call_chunk(0, "call_1", "run_command", arguments), "[DONE]"}));
    server.enqueue(answer({"完成。"}));

    auto turn = std::async(std::launch::async, [this] { return ask("touch it"); });
    // The turn now waits for consent, and the call id in this event is what the response has to
    // name.
    ASSERT_TRUE(test::eventually([&] { return !payloads("tool:confirm_request").empty(); }, 10s));
    auto request = payloads("tool:confirm_request")[0];
    EXPECT_EQ(request["call_id"], "call_1");
    EXPECT_EQ(request["tool_name"], "run_command");

    // Refused by window name even though the id is right and the answer is an approval.
    for (const std::string window : {"feishu", "main"}) {
        auto refused = app.call("tool_confirm_response", {{"callId", "call_1"}, {"approved", true}}, window);
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error(), "tool_confirm_response not allowed on window \"" + window + "\"");
    }
    // The refused responses must not use up the request, or the approval from the chat window
    // would find nothing to answer.
    EXPECT_EQ(state->pending_confirmations->lock()->size(), 1u);
    EXPECT_FALSE(std::filesystem::exists(marker));

    EXPECT_EQ(app.call("tool_confirm_response", {{"callId", "call_1"}, {"approved", true}}, "chat").value(),
              Json(nullptr));
    // The marker is looked for only after the turn has ended, when the command has surely
    // finished.
    ASSERT_EQ(turn.get().value(), Json(nullptr));
    EXPECT_TRUE(std::filesystem::exists(marker));
    // The conversation keeps the question and the final answer; the tool call and its output are
    // not part of the history shown.
    EXPECT_EQ(events().at(1), turn_events("完成。", turns({{"user", "touch it"}, {"assistant", "完成。"}}))[1]);
}

}  // namespace
}  // namespace murmo::session
