/*
 * Translates between the chat records and JSON. Writing is done by hand, member by member:
 * ObjectWriter, write_array and append_json_string all append to one shared output string, and an
 * ObjectWriter's scope decides where its closing brace falls. Reading is driven by the RecordSpec
 * tables, chosen by record type, so decoding a ChatResponse also uses the tables of ChatChoice and
 * ChatMessageResponse. A new member therefore needs a line in the matching writer or table as well
 * as in the struct.
 */
#include "polish/wire.hpp"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <tuple>

#include "config/types/read_failure.hpp"
#include "config/types/record_reader.hpp"
#include "config/types/record_text.hpp"
#include "config/types/value_source.hpp"

// Key tables of the reply records and the polish options, read by the settings reader's
// strict record machinery (duplicate keys, missing keys and type errors named as it names
// them).
namespace murmo::config::detail {

// The specialisations have to be declared before anything instantiates RecordSpec for these types,
// so they stay above the decode functions at the end.
template <>
struct RecordSpec<polish::ChatMessageResponse> {
    using R = polish::ChatMessageResponse;
    static constexpr std::string_view name = "struct ChatMessageResponse";
    // In each table the element count in this text equals the number of entries in fields; change
    // both together.
    static constexpr std::string_view array_text = "struct ChatMessageResponse with 1 element";
    static constexpr auto fields = std::make_tuple(optional("content", &R::content));
};

template <>
struct RecordSpec<polish::ChatChoice> {
    using R = polish::ChatChoice;
    static constexpr std::string_view name = "struct ChatChoice";
    static constexpr std::string_view array_text = "struct ChatChoice with 1 element";
    static constexpr auto fields = std::make_tuple(required("message", &R::message));
};

template <>
struct RecordSpec<polish::ChatResponse> {
    using R = polish::ChatResponse;
    static constexpr std::string_view name = "struct ChatResponse";
    static constexpr std::string_view array_text = "struct ChatResponse with 1 element";
    // A body without choices, such as a bare error object, fails to decode instead of passing as
    // an empty reply. An empty array does satisfy the rule, so callers still have to check for a
    // first choice.
    static constexpr auto fields = std::make_tuple(required("choices", &R::choices));
};

template <>
struct RecordSpec<polish::DeltaFunction> {
    using R = polish::DeltaFunction;
    static constexpr std::string_view name = "struct DeltaFunction";
    static constexpr std::string_view array_text = "struct DeltaFunction with 2 elements";
    // Both are optional because a streamed call arrives in fragments: later ones usually carry
    // only a further piece of the arguments.
    static constexpr auto fields = std::make_tuple(optional("name", &R::name), optional("arguments", &R::arguments));
};

template <>
struct RecordSpec<polish::DeltaToolCall> {
    using R = polish::DeltaToolCall;
    static constexpr std::string_view name = "struct DeltaToolCall";
    static constexpr std::string_view array_text = "struct DeltaToolCall with 3 elements";
    // The index tells which of several parallel calls a fragment belongs to. With the default of
    // 0, a lone call sent without an index still decodes.
    static constexpr auto fields =
        std::make_tuple(defaulted("index", &R::index, &value_initialised<std::uint32_t>), optional("id", &R::id),
                        optional("function", &R::function));
};

template <>
struct RecordSpec<polish::ChatStreamDelta> {
    using R = polish::ChatStreamDelta;
    static constexpr std::string_view name = "struct ChatStreamDelta";
    static constexpr std::string_view array_text = "struct ChatStreamDelta with 2 elements";
    static constexpr auto fields =
        std::make_tuple(optional("content", &R::content), optional("tool_calls", &R::tool_calls));
};

template <>
struct RecordSpec<polish::ChatStreamChoice> {
    using R = polish::ChatStreamChoice;
    static constexpr std::string_view name = "struct ChatStreamChoice";
    static constexpr std::string_view array_text = "struct ChatStreamChoice with 1 element";
    static constexpr auto fields =
        std::make_tuple(defaulted("delta", &R::delta, &value_initialised<polish::ChatStreamDelta>));
};

template <>
struct RecordSpec<polish::ChatStreamChunk> {
    using R = polish::ChatStreamChunk;
    static constexpr std::string_view name = "struct ChatStreamChunk";
    static constexpr std::string_view array_text = "struct ChatStreamChunk with 1 element";
    // More lenient than ChatResponse: a chunk that carries no choices, for instance only usage
    // figures, reads as an empty list and does not fail the stream.
    static constexpr auto fields =
        std::make_tuple(defaulted("choices", &R::choices, &value_initialised<std::vector<polish::ChatStreamChoice>>));
};

template <>
struct RecordSpec<polish::PolishConfig> {
    using R = polish::PolishConfig;
    static constexpr std::string_view name = "struct PolishConfig";
    static constexpr std::string_view array_text = "struct PolishConfig with 4 elements";
    // The three switches must be present even though the struct gives them default values; only
    // custom_prompt may be left out.
    static constexpr auto fields = std::make_tuple(
        required("enable_punctuation", &R::enable_punctuation), required("enable_formatting", &R::enable_formatting),
        required("enable_filler_removal", &R::enable_filler_removal),
        defaulted("custom_prompt", &R::custom_prompt, &value_initialised<std::string>));
};

}  // namespace murmo::config::detail

namespace murmo::polish {

namespace {

// A tiny writer for the declared-order records: each member is written where the code
// writes it, so the key order is the order of the statements below.
class ObjectWriter {
public:
    // The opening brace is written at once and the closing one by the destructor, so the string
    // must outlive the writer.
    explicit ObjectWriter(std::string& out) : out_(out) { out_ += '{'; }
    ~ObjectWriter() { out_ += '}'; }
    // A copy would write a second closing brace when destroyed.
    ObjectWriter(const ObjectWriter&) = delete;
    ObjectWriter& operator=(const ObjectWriter&) = delete;

    // Writes the separator and the key, then returns the output so that the caller can append
    // exactly one value. The comma precedes every key but the first, so none trails when optional
    // members are left out.
    std::string& key(std::string_view name) {
        if (!first_) out_ += ',';
        first_ = false;
        append_json_string(out_, name);
        out_ += ':';
        return out_;
    }
    void string(std::string_view name, std::string_view value) { append_json_string(key(name), value); }
    void boolean(std::string_view name, bool value) { key(name) += value ? "true" : "false"; }
    void number(std::string_view name, float value) { key(name) += format_f32(value); }

private:
    std::string& out_;
    bool first_ = true;
};

// The callback writes one item without separators; an empty list becomes [].
template <class T, class Write>
void write_array(std::string& out, const std::vector<T>& items, Write write) {
    out += '[';
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i > 0) out += ',';
        write(out, items[i]);
    }
    out += ']';
}

void write_message(std::string& out, const ChatMessage& message) {
    ObjectWriter object(out);
    object.string("role", message.role);
    object.string("content", message.content);
}

void write_tool_call(std::string& out, const ToolCallSer& call) {
    ObjectWriter object(out);
    object.string("id", call.id);
    object.string("type", call.type);
    // Declared after object and so destroyed before it, which makes the inner brace close first.
    // Nothing may be added to object from here on, as it would land inside the function object.
    ObjectWriter function(object.key("function"));
    function.string("name", call.function.name);
    function.string("arguments", call.function.arguments);
}

void write_message_v2(std::string& out, const ChatMessageV2& message) {
    ObjectWriter object(out);
    if (const auto* text = std::get_if<ChatMessageV2::Text>(&message.shape)) {
        object.string("role", text->role);
        object.string("content", text->content);
    } else if (const auto* calls = std::get_if<ChatMessageV2::AssistantCalls>(&message.shape)) {
        object.string("role", calls->role);
        // An absent content drops the key, while a present but empty string is still written as
        // "".
        if (calls->content) object.string("content", *calls->content);
        write_array(object.key("tool_calls"), calls->tool_calls, write_tool_call);
    } else if (const auto* output = std::get_if<ChatMessageV2::ToolOutput>(&message.shape)) {
        object.string("role", output->role);
        object.string("tool_call_id", output->tool_call_id);
        object.string("content", output->content);
    }
}

// Gives the byte count of the well-formed UTF-8 sequence starting at i, or 0 if there is none. It
// is meant for lead bytes of 0x80 and above: ASCII would also give 0. The bytes E4 BD A0 give 3,
// and E4 BD at the end of the text gives 0.
std::size_t utf8_sequence_length(std::string_view text, std::size_t i) {
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char lead = byte(i);
    // The bounds test comes first, so a sequence cut off by the end of the text is rejected
    // without reading past it.
    const auto continuation = [&](std::size_t k) { return k < text.size() && (byte(k) & 0xC0) == 0x80; };
    // C0 and C1 are left out because they could only start overlong forms of ASCII.
    if (lead >= 0xC2 && lead <= 0xDF) return continuation(i + 1) ? 2 : 0;
    if (lead >= 0xE0 && lead <= 0xEF) {
        if (!continuation(i + 1) || !continuation(i + 2)) return 0;
        const unsigned char second = byte(i + 1);
        if (lead == 0xE0 && second < 0xA0) return 0;  // overlong
        if (lead == 0xED && second > 0x9F) return 0;  // surrogate
        return 3;
    }
    if (lead >= 0xF0 && lead <= 0xF4) {
        if (!continuation(i + 1) || !continuation(i + 2) || !continuation(i + 3)) return 0;
        const unsigned char second = byte(i + 1);
        // Below 0x90 the code point would fit in three bytes (overlong); after F4, anything above
        // 0x8F would lie beyond U+10FFFF.
        if (lead == 0xF0 && second < 0x90) return 0;
        if (lead == 0xF4 && second > 0x8F) return 0;
        return 4;
    }
    // Stray continuation bytes, C0, C1 and F5 to FF end up here.
    return 0;
}

}  // namespace

// Appends the text as a quoted JSON string. Valid non-ASCII characters stay as they are and
// malformed bytes are replaced, so what is appended is valid UTF-8 whatever the input holds.
void append_json_string(std::string& out, std::string_view text) {
    out.reserve(out.size() + text.size() + 2);
    out += '"';
    // Everything before plain_start has been written already; the bytes from there up to i need no
    // change and are copied in one go. For a"b, the quote at 1 flushes a, the escape is added,
    // plain_start becomes 2, and the last flush writes b.
    std::size_t plain_start = 0;
    const auto flush = [&](std::size_t end) { out.append(text.data() + plain_start, end - plain_start); };
    for (std::size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c >= 0x20 && c < 0x80 && c != '"' && c != '\\') {
            ++i;
            continue;
        }
        if (c >= 0x80) {
            const std::size_t length = utf8_sequence_length(text, i);
            if (length > 0) {
                i += length;
                continue;
            }
            flush(i);
            // U+FFFD in UTF-8, one for each bad byte. After E4 fails, scanning resumes at the very
            // next byte, so E4 BD followed by a quote gives two replacements and the quote is
            // still escaped.
            out += "\xEF\xBF\xBD";
            plain_start = ++i;
            continue;
        }
        flush(i);
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            case '\b': out += "\\b"; break;
            case '\f': out += "\\f"; break;
            default: {
                char escape[8];
                std::snprintf(escape, sizeof escape, "\\u%04x", c);
                out += escape;
            }
        }
        plain_start = ++i;
    }
    flush(text.size());
    out += '"';
}

std::string format_f32(float value) {
    if (!std::isfinite(value)) return "null";  // JSON has no form for these
    char buffer[32];
    // Without a precision, to_chars gives the shortest text that reads back as the same float,
    // independent of locale: 0.3f becomes 0.3, not the long digits of its double value.
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
    std::string text(buffer, end);
    // Keeps whole values recognisable as floating point: 1 becomes 1.0, while 1e+20 already has an
    // exponent and stays.
    if (text.find_first_of(".e") == std::string::npos) text += ".0";
    return text;
}

std::string to_json_text(const ChatRequest& request) {
    std::string out;
    {
        // The inner scope makes the destructor add the closing brace before out is returned;
        // without it the result could be taken while the object is still open. The other writers
        // with such a block rely on the same order.
        ObjectWriter object(out);
        object.string("model", request.model);
        write_array(object.key("messages"), request.messages, write_message);
        object.number("temperature", request.temperature);
        if (request.thinking) {
            ObjectWriter thinking(object.key("thinking"));
            thinking.string("type", request.thinking->type);
        }
    }
    return out;
}

std::string to_json_text(const ChatStreamRequest& request) {
    std::string out;
    {
        ObjectWriter object(out);
        object.string("model", request.model);
        write_array(object.key("messages"), request.messages, write_message);
        object.number("temperature", request.temperature);
        object.boolean("stream", request.stream);
    }
    return out;
}

std::string to_json_text(const ChatStreamToolsRequest& request) {
    std::string out;
    {
        ObjectWriter object(out);
        object.string("model", request.model);
        write_array(object.key("messages"), request.messages, write_message_v2);
        object.number("temperature", request.temperature);
        object.boolean("stream", request.stream);
        if (!request.tools.empty()) {
            // The definitions are already JSON, so they are appended raw; append_json_string would
            // turn each object into a quoted string.
            write_array(object.key("tools"), request.tools, [](std::string& o, const std::string& tool) { o += tool; });
        }
        if (request.tool_choice) object.string("tool_choice", *request.tool_choice);
    }
    return out;
}

std::string to_json_text(const ChatMessageV2& message) {
    std::string out;
    // No extra scope is needed, because the ObjectWriter lives inside the call and has closed the
    // object when it returns.
    write_message_v2(out, message);
    return out;
}

std::string to_json_text(const PolishResult& result) {
    std::string out;
    {
        ObjectWriter object(out);
        object.string("raw", result.raw);
        object.string("polished", result.polished);
        // Bypasses number(), which takes a float: 16777217 would be rounded to 16777216 and gain a
        // decimal point.
        object.key("duration_ms") += std::to_string(result.duration_ms);
    }
    return out;
}

// Holds the same three members as the text form above; keep the two in step.
Json to_json(const PolishResult& result) {
    return Json{{"raw", result.raw}, {"polished", result.polished}, {"duration_ms", result.duration_ms}};
}

std::expected<ChatResponse, std::string> decode_chat_response(std::string_view body) {
    return config::decode_record_text<ChatResponse>(body);
}

// The closing "[DONE]" payload is not JSON, so the caller has to recognise it before decoding.
std::expected<ChatStreamChunk, std::string> decode_stream_chunk(std::string_view payload) {
    return config::decode_record_text<ChatStreamChunk>(payload);
}

std::expected<PolishConfig, std::string> decode_polish_config(const Json& value) {
    PolishConfig config;
    // The record reader reports problems by throwing ReadFailure. It is turned into an error value
    // here, and a partly filled config is dropped with it; other exceptions pass through.
    try {
        config::detail::ValueSource source(value);
        config::detail::read_value(source, config);
    } catch (const config::detail::ReadFailure& failure) {
        return std::unexpected(failure.message);
    }
    return config;
}

}  // namespace murmo::polish
