#pragma once
// The dictionary judge: a chat-completions model, asked in JSON mode, decides which of the
// user's edits of an inserted text correct a recognition error and which words deserve a
// place in the personal dictionary. Its answer is parsed leniently (fences, text around
// the object) and filtered against the dictionary.
//
// Every failure is AppError::Polish, so the text reads "Polish error: judge ...". The API
// key never appears in an error text, whatever the service echoes back.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "error/app_error.hpp"
#include "polish/client.hpp"

namespace murmo::dictionary::judge {

// --- Request ------------------------------------------------------------------------------

struct ChatMessage {
    std::string role;
    std::string content;
};

struct ResponseFormat {
    std::string type = "json_object";
};

struct ChatRequest {
    std::string model;
    std::vector<ChatMessage> messages;
    float temperature = 0.0f;
    ResponseFormat response_format;
};

// --- Replies (unknown keys ignored, a repeated key is an error) -----------------------------

struct ChatMessageBody {
    std::optional<std::string> content;  // absent or null: none
};

struct ChatChoice {
    ChatMessageBody message;
};

struct ChatResponse {
    std::vector<ChatChoice> choices;  // required
};

struct JudgeWord {
    std::string word;  // required
    std::optional<std::string> desc = std::nullopt;

    bool operator==(const JudgeWord&) const = default;
};

struct JudgeReply {
    std::vector<JudgeWord> words;  // absent: empty

    bool operator==(const JudgeReply&) const = default;
};

// A word worth learning: trimmed, not empty; the description trimmed and absent when blank.
struct LearnedWord {
    std::string word;
    std::optional<std::string> description = std::nullopt;

    bool operator==(const LearnedWord&) const = default;
};

inline constexpr std::size_t kMaxLearnedWords = 5;

// The judge's instructions: 27 lines, no line feed after the last.
extern const std::string_view JUDGE_SYSTEM_PROMPT;

// "【注入文本】\n{injected}\n\n【用户编辑轨迹】\n[T1] {first}\n[T2] {second}..."
std::string build_user_message(std::string_view injected_text, const std::vector<std::string>& snapshots);

// The compact body, keys in declared order, the temperature written as 0.0.
std::string to_json_text(const ChatRequest& request);

// The envelope read strictly; the failure is the reader's message.
std::expected<ChatResponse, std::string> decode_chat_response(std::string_view body);

// The model's answer as a JudgeReply: the whole text, else the text inside a ``` or
// ```json fence, else the slice from the first "{" to the last "}". Fails with
// "judge could not parse reply: {first 200 characters}".
Result<JudgeReply> parse_reply(std::string_view content);

// The judge's words in its order and letter case, trimmed, without the ones the dictionary
// already has or the reply already gave (compared lower-cased), at most five.
std::vector<LearnedWord> filter_words(std::vector<JudgeWord> words, const std::vector<std::string>& existing);

// Asks the judge about the sampled snapshots of the user's edits of `injected_text`. No
// snapshots: no request, no words. The request is bounded by `limits` (connect, whole
// exchange, body size).
Result<std::vector<LearnedWord>> inner_judge_dictionary(const std::string& base_url, const std::string& model,
                                                        const std::string& api_key, const std::string& injected_text,
                                                        const std::vector<std::string>& snapshots,
                                                        const std::vector<std::string>& existing,
                                                        const polish::ClientLimits& limits = {});

}  // namespace murmo::dictionary::judge
