#pragma once
// The JSON forms of the chat-completions records: compact request bodies with their keys in
// the declared order and temperatures in their shortest decimal form ("0.0", "0.7"), and
// strict reply readers whose failure text is the reader's own message ("missing field
// `choices` at line 1 column 2", "duplicate field `content` ...").

#include <expected>
#include <string>
#include <string_view>

#include "framework/json.hpp"
#include "polish/types.hpp"

namespace murmo::polish {

std::string to_json_text(const ChatRequest& request);
std::string to_json_text(const ChatStreamRequest& request);
std::string to_json_text(const ChatStreamToolsRequest& request);
std::string to_json_text(const ChatMessageV2& message);

// {"raw":…,"polished":…,"duration_ms":…} in that order.
std::string to_json_text(const PolishResult& result);
// The command result; the parsed-value form keeps its members sorted by name.
Json to_json(const PolishResult& result);

std::expected<ChatResponse, std::string> decode_chat_response(std::string_view body);
std::expected<ChatStreamChunk, std::string> decode_stream_chunk(std::string_view payload);

// The command argument: three required switches and an optional prompt; the failure is the
// reader's message ("missing field `enable_punctuation`").
std::expected<PolishConfig, std::string> decode_polish_config(const Json& value);

// A 32-bit float in its shortest decimal form that reads back to the same value, always
// with a fraction or exponent: 0.0f -> "0.0", 0.7f -> "0.7".
std::string format_f32(float value);

// Appends `text` as a JSON string: quotes, the usual short escapes, \u00XX for other
// control characters, everything else as it is; malformed UTF-8 becomes U+FFFD.
void append_json_string(std::string& out, std::string_view text);

}  // namespace murmo::polish
