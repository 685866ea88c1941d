// Reading the judge's answer: the envelope, the words inside the model's text, and the
// filter that keeps only new words.
#include <algorithm>
#include <set>
#include <tuple>

#include "base/text.hpp"
#include "base/unicode_text.hpp"
#include "config/types/read_failure.hpp"
#include "config/types/record_reader.hpp"
#include "config/types/record_text.hpp"
#include "dictionary/judge.hpp"

// Key tables of the reply records, read by the settings reader's strict record machinery
// (duplicate keys, missing keys and type errors named as it names them).
namespace murmo::config::detail {

// These specialisations must come before the first decode_record_text call below, which would
// otherwise instantiate the general template. The element count in each array_text equals the
// number of entries in that record's fields tuple, so adding a field means changing both.
template <>
struct RecordSpec<dictionary::judge::ChatMessageBody> {
    using R = dictionary::judge::ChatMessageBody;
    static constexpr std::string_view name = "struct ChatMessageBody";
    static constexpr std::string_view array_text = "struct ChatMessageBody with 1 element";
    static constexpr auto fields = std::make_tuple(optional("content", &R::content));
};

// A choice without a message fails the whole envelope, whereas a message without content is
// accepted and reported later as empty content.
template <>
struct RecordSpec<dictionary::judge::ChatChoice> {
    using R = dictionary::judge::ChatChoice;
    static constexpr std::string_view name = "struct ChatChoice";
    static constexpr std::string_view array_text = "struct ChatChoice with 1 element";
    static constexpr auto fields = std::make_tuple(required("message", &R::message));
};

// Because choices is required, a successful reply carrying some other object is a decoding error
// and not an empty answer.
template <>
struct RecordSpec<dictionary::judge::ChatResponse> {
    using R = dictionary::judge::ChatResponse;
    static constexpr std::string_view name = "struct ChatResponse";
    static constexpr std::string_view array_text = "struct ChatResponse with 1 element";
    static constexpr auto fields = std::make_tuple(required("choices", &R::choices));
};

// One entry without a word makes the whole reply unreadable; entries are not dropped one by one. A
// missing desc is fine, and the prompt allows it.
template <>
struct RecordSpec<dictionary::judge::JudgeWord> {
    using R = dictionary::judge::JudgeWord;
    static constexpr std::string_view name = "struct JudgeWord";
    static constexpr std::string_view array_text = "struct JudgeWord with 2 elements";
    static constexpr auto fields = std::make_tuple(required("word", &R::word), optional("desc", &R::desc));
};

// An object without the key, such as {}, reads as a reply with no words, so it counts as success
// with nothing to learn.
template <>
struct RecordSpec<dictionary::judge::JudgeReply> {
    using R = dictionary::judge::JudgeReply;
    static constexpr std::string_view name = "struct JudgeReply";
    static constexpr std::string_view array_text = "struct JudgeReply with 1 element";
    static constexpr auto fields =
        std::make_tuple(defaulted("words", &R::words, &value_initialised<std::vector<dictionary::judge::JudgeWord>>));
};

}  // namespace murmo::config::detail

namespace murmo::dictionary::judge {

namespace {

constexpr std::string_view kFence = "```";
constexpr std::string_view kJsonFence = "```json";
constexpr std::size_t kQuotedReplyChars = 200;

// What lies inside a ```json or ``` fence around the whole text; the text itself otherwise.
std::string_view unfenced(std::string_view trimmed) {
    const bool closed = trimmed.ends_with(kFence);
    // The longer marker is tried first, since a ```json text also starts with ``` and would keep
    // "json" in its content.
    if (closed && trimmed.starts_with(kJsonFence) && trimmed.size() >= kJsonFence.size() + kFence.size()) {
        return trimmed.substr(kJsonFence.size(), trimmed.size() - kJsonFence.size() - kFence.size());
    }
    // The size test stops one marker from serving as both ends: a text of just ``` has 3
    // characters, and 3 - 6 would wrap around.
    if (closed && trimmed.starts_with(kFence) && trimmed.size() >= 2 * kFence.size()) {
        return trimmed.substr(kFence.size(), trimmed.size() - 2 * kFence.size());
    }
    return trimmed;
}

// The first `count` characters, cut between characters.
std::string first_characters(std::string_view text, std::size_t count) {
    std::size_t end = 0;
    for (std::size_t seen = 0; end < text.size() && seen < count; ++seen) {
        // UTF-8 continuation bytes have the form 10xxxxxx, so they are swallowed with their lead
        // byte. For "é1" and a count of 1, end moves over both bytes of "é" and stops at 2.
        ++end;
        while (end < text.size() && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) ++end;
    }
    return std::string(text.substr(0, end));
}

}  // namespace

std::expected<ChatResponse, std::string> decode_chat_response(std::string_view body) {
    return config::decode_record_text<ChatResponse>(body);
}

// Three readings are tried from strictest to loosest, and the first that decodes wins. The error
// quotes the original content, not the last slice tried.
Result<JudgeReply> parse_reply(std::string_view content) {
    if (auto whole = config::decode_record_text<JudgeReply>(content)) return std::move(*whole);
    // The outer trim brings the fence to the edges of the text; the inner one removes the line
    // feeds next to the markers.
    const auto inner = base::trim_white_space(unfenced(base::trim_white_space(content)));
    if (auto fenced = config::decode_record_text<JudgeReply>(inner)) return std::move(*fenced);
    const auto open = content.find('{');
    const auto close = content.rfind('}');
    // For "} {" the last brace comes before the first, and the length below would wrap around. For
    // "Sure: {} ok" open is 6 and close is 7, giving a slice of 2 characters.
    if (open != std::string_view::npos && close != std::string_view::npos && close >= open) {
        if (auto slice = config::decode_record_text<JudgeReply>(content.substr(open, close - open + 1))) return std::move(*slice);
    }
    return fail(AppError::polish("judge could not parse reply: " + first_characters(content, kQuotedReplyChars)));
}

// With "React" in the dictionary, the proposals "react", " GitHub " and "github" leave only
// "GitHub": the first is known, the third already taken.
std::vector<LearnedWord> filter_words(std::vector<JudgeWord> words, const std::vector<std::string>& existing) {
    std::set<std::string, std::less<>> known;
    for (const auto& text : existing) known.insert(base::to_lower(text));
    std::set<std::string, std::less<>> taken;
    std::vector<LearnedWord> learned;
    for (auto& proposed : words) {
        // The trimmed word refers to text owned by proposed, so it is copied into a string when
        // stored.
        const auto word = base::trim_white_space(proposed.word);
        if (word.empty()) continue;
        auto lowered = base::to_lower(word);
        if (known.contains(lowered) || taken.contains(lowered)) continue;
        std::optional<std::string> description;
        if (proposed.desc) {
            const auto trimmed = base::trim_white_space(*proposed.desc);
            // A blank description becomes absent, but the word itself is still kept.
            if (!trimmed.empty()) description = std::string(trimmed);
        }
        taken.insert(std::move(lowered));
        learned.push_back({std::string(word), std::move(description)});
        // The limit counts accepted words, so skipped proposals do not use up places.
        if (learned.size() == kMaxLearnedWords) break;
    }
    return learned;
}

}  // namespace murmo::dictionary::judge
