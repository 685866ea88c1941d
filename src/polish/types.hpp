#pragma once
// The records exchanged with an OpenAI-compatible chat-completions service, and the options
// and result of a polish or translation call. Requests are written by wire.hpp with their
// keys in the declared order; replies are read strictly (a listed key given twice makes the
// reply undecodable).

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "framework/json.hpp"

namespace murmo::polish {

// --- Options and result of polish / translate ---------------------------------------------

// Read from the front end; the three switches are carried but no call consults them.
struct PolishConfig {
    bool enable_punctuation = false;
    bool enable_formatting = false;
    bool enable_filler_removal = false;
    std::string custom_prompt;  // absent: empty

    bool operator==(const PolishConfig&) const = default;
};

struct PolishResult {
    std::string raw;
    std::string polished;
    std::uint64_t duration_ms = 0;

    bool operator==(const PolishResult&) const = default;
};

// --- Requests ----------------------------------------------------------------------------

struct ThinkingConfig {
    std::string type;
};

struct ChatMessage {
    std::string role;
    std::string content;
};

struct ChatRequest {
    std::string model;
    std::vector<ChatMessage> messages;
    float temperature = 0.0f;
    std::optional<ThinkingConfig> thinking;  // key left out when none
};

struct ChatStreamRequest {
    std::string model;
    std::vector<ChatMessage> messages;
    float temperature = 0.0f;
    bool stream = true;
};

struct ToolCallFuncSer {
    std::string name;
    std::string arguments;  // the JSON text exactly as the model produced it
};

struct ToolCallSer {
    std::string id;
    std::string type = "function";
    ToolCallFuncSer function;
};

// One message of a chat with tools; written without any tag key, in one of three shapes.
struct ChatMessageV2 {
    struct Text {
        std::string role;
        std::string content;
    };
    struct AssistantCalls {
        std::string role = "assistant";
        std::optional<std::string> content;  // key left out when none
        std::vector<ToolCallSer> tool_calls;
    };
    struct ToolOutput {
        std::string role = "tool";
        std::string tool_call_id;
        std::string content;
    };

    std::variant<Text, AssistantCalls, ToolOutput> shape;
};

struct ChatStreamToolsRequest {
    std::string model;
    std::vector<ChatMessageV2> messages;
    float temperature = 0.0f;
    bool stream = true;
    // Each a compact JSON text of one tool definition, inserted as it is (the tools module
    // writes them); the key is left out when the list is empty.
    std::vector<std::string> tools;
    std::optional<std::string> tool_choice;  // key left out when none
};

// --- Replies -----------------------------------------------------------------------------

struct ChatMessageResponse {
    std::optional<std::string> content;  // absent or null: no text
};

struct ChatChoice {
    ChatMessageResponse message;
};

struct ChatResponse {
    std::vector<ChatChoice> choices;  // required
};

struct DeltaFunction {
    std::optional<std::string> name;
    std::optional<std::string> arguments;
};

struct DeltaToolCall {
    std::uint32_t index = 0;  // absent: 0
    std::optional<std::string> id;
    std::optional<DeltaFunction> function;
};

struct ChatStreamDelta {
    std::optional<std::string> content;
    std::optional<std::vector<DeltaToolCall>> tool_calls;
};

struct ChatStreamChoice {
    ChatStreamDelta delta;  // absent: empty delta
};

struct ChatStreamChunk {
    std::vector<ChatStreamChoice> choices;  // absent: empty
};

}  // namespace murmo::polish
