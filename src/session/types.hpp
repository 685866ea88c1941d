#pragma once
// The records of a dictation session that cross the command and event boundary.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "framework/json.hpp"

namespace murmo::session {

// Sent to the front end in lower case; the native side sets only idle, recording,
// processing and ready.
enum class SessionState : std::uint8_t { Idle, Recording, Processing, Polishing, Ready, Injecting };

// "idle", "recording", … (the events).
std::string_view to_string(SessionState state);
// "Idle", "Recording", … (log lines and refusals).
std::string_view display_name(SessionState state);

// Read and checked, then ignored: a press-to-talk session behaves like a toggled one.
enum class SessionMode { PushToTalk, Toggle };

// The argument of `start_session`.
struct SessionConfig {
    SessionMode mode = SessionMode::Toggle;
    bool enable_polish = false;
    bool enable_translation = false;
    bool enable_chat = false;
    bool operator==(const SessionConfig&) const = default;
};

// {"mode", "enablePolish", "enableTranslation"?, "enableChat"?}, or the reader's message.
std::expected<SessionConfig, std::string> decode_session_config(const Json& value);

// One turn of a chat conversation: {"role", "content"}.
struct ChatTurn {
    std::string role;
    std::string content;
    bool operator==(const ChatTurn&) const = default;
};

// The payload of `session:state_changed`.
struct SessionEvent {
    SessionState state = SessionState::Idle;
    std::optional<std::string> polished_text;
    bool is_chat = false;
    std::optional<std::vector<ChatTurn>> chat_history;
    std::optional<double> duration_seconds;
};

// Keys in declaration order, each optional one only when present, `isChat` only when true.
OrderedJson to_json(const SessionEvent& event);

inline constexpr std::string_view kPipelineStartFailed = "pipeline_start_failed";
// The recogniser of a running session failed: the session gets no text from it.
inline constexpr std::string_view kSttFailed = "stt_failed";

// The payload of `session:error`: {"message", "code"}.
struct SessionErrorEvent {
    std::string message;
    std::string code;
};
OrderedJson to_json(const SessionErrorEvent& event);

}  // namespace murmo::session
