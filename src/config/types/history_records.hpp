#pragma once
// The user's own data inside the settings document: the personal dictionary and the
// history of dictations and chat answers. Both lists run newest first.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace murmo::config {
inline namespace types {

struct DictionaryWord {
    std::string id;
    std::string text;
    std::string source;                      // "auto" (learned) or "manual"; others kept as they are
    std::optional<std::string> description;  // written only when present
    std::uint32_t frequency = 0;             // dictations that hit the word

    bool operator==(const DictionaryWord&) const = default;
};

struct DictionaryConfig {
    std::vector<DictionaryWord> words;
    bool auto_learn_enabled = true;

    bool operator==(const DictionaryConfig&) const = default;
};

enum class RecordType { Transcription, Chat };

struct ChatTurn {
    std::string role;  // "user" or "assistant"
    std::string content;

    bool operator==(const ChatTurn&) const = default;
};

struct HistoryRecord {
    std::string id;
    std::string created_at;  // kept as given, never interpreted
    RecordType record_type = RecordType::Transcription;
    std::string raw_text;
    std::optional<std::string> polished_text;
    std::string injected_text;
    std::vector<ChatTurn> chat_turns;
    std::optional<double> duration_seconds;  // written only when present
    bool poor_quality = false;

    bool operator==(const HistoryRecord&) const = default;
};

struct HistoryConfig {
    std::vector<HistoryRecord> records;

    bool operator==(const HistoryConfig&) const = default;
};

}  // namespace types
}  // namespace murmo::config
