/*
 * Pins the JSON text that session events and errors turn into, and the rules for decoding a start
 * argument into a SessionConfig. Events are built field by field, passed through to_json and
 * framework::Payload, then compared as dumped text, so key order and left-out keys count as much
 * as values. Decoding is checked through both the decoded value and the exact error string.
 */
#include <gtest/gtest.h>

#include <limits>

#include "session/types.hpp"

namespace murmo::session {
namespace {

TEST(SessionEvent, WritesOnlyWhatIsPresentInDeclarationOrder) {
    SessionEvent plain;
    plain.state = SessionState::Recording;

    SessionEvent dictation;
    dictation.state = SessionState::Ready;
    dictation.polished_text = "你好";
    dictation.duration_seconds = 2.5;

    // The copy keeps the 2.5 s duration, which must come after chatHistory in the text although it
    // was assigned first.
    SessionEvent chat = dictation;
    chat.polished_text = "reply";
    chat.is_chat = true;
    chat.chat_history = std::vector<ChatTurn>{{"user", "q"}, {"assistant", "reply"}};

    // JSON has no infinity, so the key stays and its value becomes null.
    SessionEvent endless;
    endless.state = SessionState::Ready;
    endless.duration_seconds = std::numeric_limits<double>::infinity();

    // An explicit false gives the same text as a flag that was not set: no isChat key.
    SessionEvent unsaid;
    unsaid.state = SessionState::Idle;
    unsaid.is_chat = false;

    const std::vector<std::pair<SessionEvent, std::string>> table = {
        {plain, R"({"state":"recording"})"},
        {dictation, R"({"state":"ready","polishedText":"你好","durationSeconds":2.5})"},
        {chat,
         R"({"state":"ready","polishedText":"reply","isChat":true,"chatHistory":[{"role":"user","content":"q"},)"
         R"({"role":"assistant","content":"reply"}],"durationSeconds":2.5})"},
        {endless, R"({"state":"ready","durationSeconds":null})"},
        {unsaid, R"({"state":"idle"})"},
    };
    for (const auto& [event, text] : table) EXPECT_EQ(framework::Payload(to_json(event)).dump(), text);
    EXPECT_EQ(framework::Payload(to_json(SessionErrorEvent{"m", "stt_failed"})).dump(),
              R"({"message":"m","code":"stt_failed"})");
}

TEST(SessionConfig, ReadsTheStartArgumentStrictly) {
    // The unknown key is ignored, and the two flags not given come back false.
    auto toggle = decode_session_config(Json::parse(R"({"mode":"toggle","enablePolish":true,"extra":1})"));
    ASSERT_TRUE(toggle) << toggle.error();
    EXPECT_EQ(*toggle, (SessionConfig{SessionMode::Toggle, true, false, false}));

    // An array is accepted too, its values taken in the field order of SessionConfig.
    auto chat = decode_session_config(Json::parse(R"(["push_to_talk",false,false,true])"));
    ASSERT_TRUE(chat) << chat.error();
    EXPECT_EQ(*chat, (SessionConfig{SessionMode::PushToTalk, false, false, true}));

    EXPECT_EQ(decode_session_config(Json::parse(R"({"mode":"toggle"})")).error(), "missing field `enablePolish`");
    EXPECT_EQ(decode_session_config(Json::parse(R"({"mode":"hold","enablePolish":true})")).error(),
              "unknown variant `hold`, expected `push_to_talk` or `toggle`");
}

TEST(SessionState, NamesForEventsAndForPeople) {
    EXPECT_EQ(to_string(SessionState::Injecting), "injecting");
    EXPECT_EQ(display_name(SessionState::Recording), "Recording");
}

}  // namespace
}  // namespace murmo::session
