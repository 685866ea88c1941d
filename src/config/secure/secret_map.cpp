/*
 * Turns the bytes of a keychain item into a map of secret names to values and back, and words each
 * failure without quoting the bytes. Decoding checks the whole input for strict UTF-8 first, then
 * streams it through a SAX reader that fills the map directly and stops at the first event that
 * does not fit. Encoding runs the same UTF-8 check over each name and value before it builds the
 * JSON, so both directions describe bad text in the same words.
 */
#include "config/secure/secret_map.hpp"

#include <fmt/format.h>

#include <nlohmann/json.hpp>
#include <optional>

namespace murmo::config::secure {

namespace {

// valid_up_to is the index of the lead byte of the bad sequence, not of the byte that broke it;
// everything before it is valid.
struct Utf8Problem {
    std::size_t valid_up_to = 0;
    std::optional<std::size_t> error_length;  // none: the text ends inside a sequence
};

// Strict UTF-8 (no overlong forms, no surrogates, nothing above U+10FFFF).
std::optional<Utf8Problem> find_utf8_problem(std::string_view text) {
    std::size_t i = 0;
    const std::size_t size = text.size();
    auto byte = [&](std::size_t at) { return static_cast<unsigned char>(text[at]); };
    while (i < size) {
        unsigned char lead = byte(i);
        if (lead < 0x80) {
            ++i;
            continue;
        }
        std::size_t width = 0;
        unsigned char low = 0x80;
        unsigned char high = 0xBF;  // the allowed range of the second byte
        // C0 and C1 are left out because they could only begin overlong forms of ASCII characters.
        if (lead >= 0xC2 && lead <= 0xDF) {
            width = 2;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            width = 3;
            // Only the second byte needs a narrowed range: after E0 a byte below A0 would be
            // overlong, and after ED one above 9F would give a surrogate. F0 and F4 below are
            // narrowed likewise, against overlong forms and values above U+10FFFF.
            if (lead == 0xE0) low = 0xA0;
            if (lead == 0xED) high = 0x9F;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            width = 4;
            if (lead == 0xF0) low = 0x90;
            if (lead == 0xF4) high = 0x8F;
        } else {
            // Reached by a stray continuation byte, C0, C1 or F5 and up.
            return Utf8Problem{i, 1};
        }
        for (std::size_t k = 1; k < width; ++k) {
            // Must come before the read of byte i + k. The bytes 61 E4 B8 end here with k = 2 and
            // give index 1 with no length.
            if (i + k >= size) return Utf8Problem{i, std::nullopt};
            unsigned char next = byte(i + k);
            bool allowed = k == 1 ? (next >= low && next <= high) : (next >= 0x80 && next <= 0xBF);
            // k counts the bytes that fitted, without the offending one: E4 B8 41 gives length 2,
            // E4 41 gives length 1.
            if (!allowed) return Utf8Problem{i, k};
        }
        i += width;
    }
    return std::nullopt;
}

std::string_view kind_of_value(nlohmann::json::value_t type) {
    using value_t = nlohmann::json::value_t;
    switch (type) {
        case value_t::null: return "null";
        case value_t::boolean: return "boolean";
        case value_t::number_integer:
        case value_t::number_unsigned: return "integer";
        case value_t::number_float: return "floating point";
        case value_t::string: return "string";
        case value_t::object: return "map";
        case value_t::array: return "sequence";
        case value_t::binary: return "bytes";
        case value_t::discarded: break;
    }
    return "value";
}

// Reads a flat object of strings straight into the map and stops at the first thing that
// does not fit, remembering only what kind of thing it was.
class SecretMapReader : public nlohmann::json_sax<nlohmann::json> {
public:
    using json = nlohmann::json;

    bool null() override { return value(json::value_t::null); }
    bool boolean(bool) override { return value(json::value_t::boolean); }
    bool number_integer(number_integer_t) override { return value(json::value_t::number_integer); }
    bool number_unsigned(number_unsigned_t) override { return value(json::value_t::number_unsigned); }
    bool number_float(number_float_t, const string_t&) override { return value(json::value_t::number_float); }
    bool binary(binary_t&) override { return value(json::value_t::binary); }
    bool string(string_t& text) override {
        if (depth_ != 1) return value(json::value_t::string);
        // The key event came just before and left the name in pending_name_. A name that occurs
        // twice keeps its last value.
        map_[pending_name_] = std::move(text);
        return true;
    }
    bool start_object(std::size_t) override {
        if (depth_ != 0) return value(json::value_t::object);
        depth_ = 1;
        return true;
    }
    bool key(string_t& name) override {
        pending_name_ = std::move(name);
        return true;
    }
    bool end_object() override {
        depth_ = 2;  // the object is complete; anything after it is a syntax error
        return true;
    }
    bool start_array(std::size_t) override { return value(json::value_t::array); }
    bool end_array() override { return false; }

    bool parse_error(std::size_t position, const std::string& /*last_token: secret bytes*/,
                     const nlohmann::detail::exception& error) override {
        // Only the id and position are used, since the library's exception text can quote the
        // input, which is secret.
        std::string_view what = error.id == 101 ? "syntax error" : "invalid escape or code point";
        // The parser counts the offending byte as read; the offset is that byte's index.
        message_ = fmt::format("{} at byte offset {}", what, position > 0 ? position - 1 : 0);
        return false;
    }

    // Empties the reader, so call it once and only after a complete parse; a failed one may leave
    // some members in the map.
    SecretMap take_map() { return std::move(map_); }
    const std::string& message() const { return message_; }

private:
    // A value where the top-level object or one of its strings was expected.
    bool value(json::value_t type) {
        // `[1]` gives "invalid type: sequence, expected a map", and `{"a":1}` gives "invalid type:
        // integer, expected a string".
        std::string_view expected = depth_ == 0 ? "a map" : "a string";
        message_ = fmt::format("invalid type: {}, expected {}", kind_of_value(type), expected);
        return false;
    }

    // 0 before the object, 1 inside it, 2 once it has closed.
    int depth_ = 0;
    std::string pending_name_;
    SecretMap map_;
    std::string message_;
};

}  // namespace

std::string utf8_problem(std::string_view bytes) {
    auto problem = find_utf8_problem(bytes);
    if (!problem) return {};
    if (problem->error_length) {
        return fmt::format("invalid utf-8 sequence of {} bytes from index {}", *problem->error_length,
                           problem->valid_up_to);
    }
    return fmt::format("incomplete utf-8 byte sequence from index {}", problem->valid_up_to);
}

Result<SecretMap> parse_json(std::string_view bytes) {
    if (auto problem = utf8_problem(bytes); !problem.empty()) {
        return fail(AppError::config(fmt::format("Keychain UTF-8 error: {}", problem)));
    }
    SecretMapReader reader;
    bool complete = false;
    try {
        // The last two arguments demand that the whole input be consumed and make comments syntax
        // errors.
        complete = nlohmann::json::sax_parse(bytes, &reader, nlohmann::json::input_format_t::json, true, false);
    } catch (const std::exception&) {
        complete = false;  // the reader's message (if any) says what went wrong
    }
    if (!complete) {
        std::string message = reader.message().empty() ? std::string("invalid JSON") : reader.message();
        return fail(AppError::config(fmt::format("Keychain JSON parse error: {}", message)));
    }
    return reader.take_map();
}

Result<std::string> encode_json(const SecretMap& map) {
    std::size_t index = 0;
    for (const auto& [name, value] : map) {
        // A bad member is reported by its position in the map's name order, counted from 0, so
        // that neither name nor value reaches the message.
        for (std::string_view text : {std::string_view(name), std::string_view(value)}) {
            if (auto problem = utf8_problem(text); !problem.empty()) {
                return fail(AppError::config(
                    fmt::format("Keychain JSON encode error: member {} is not UTF-8 text ({})", index, problem)));
            }
        }
        ++index;
    }
    // Starting from an explicit object makes an empty map come out as `{}`, which parse_json reads
    // back as an empty map; a default json value would be written as null and refused.
    nlohmann::json object = nlohmann::json::object();
    for (const auto& [name, value] : map) object[name] = value;
    // dump throws on text that is not UTF-8, which the loop above has already ruled out. Should it
    // still throw, only the error id is passed on.
    try {
        return object.dump();
    } catch (const nlohmann::json::exception& error) {
        return fail(AppError::config(fmt::format("Keychain JSON encode error: JSON writer failure {}", error.id)));
    }
}

}  // namespace murmo::config::secure
