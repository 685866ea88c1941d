#pragma once

#include <string>
#include <string_view>

namespace murmo::session {

// Sent to the front end in lower case; the native side sets only idle, recording,
// processing and ready.
enum class SessionState { Idle, Recording, Processing, Polishing, Ready, Injecting };

std::string_view to_string(SessionState state);

// One turn of a chat conversation.
struct ChatTurn {
    std::string role;
    std::string content;
    bool operator==(const ChatTurn&) const = default;
};

}  // namespace murmo::session
