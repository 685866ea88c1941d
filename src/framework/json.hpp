#pragma once

#include <concepts>
#include <cstddef>
#include <expected>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>

#include <nlohmann/json.hpp>

namespace murmo {
// A parsed JSON value: objects keep their members sorted by name in byte order; numbers
// are unsigned 64-bit, signed 64-bit or 64-bit float.
using Json = nlohmann::json;
// A JSON value whose objects keep their members in the order they were added.
using OrderedJson = nlohmann::ordered_json;

// Nesting deeper than any record of the program reaches; a text from outside that nests
// deeper is refused instead of walked.
inline constexpr int kMaxJsonDepth = 512;

namespace framework {

// The largest message a page or the harness may send, and the bound for other JSON texts
// that have no tighter one of their own.
inline constexpr std::size_t kMaxJsonTextBytes = std::size_t{64} << 20;

// Parses a JSON text that came from outside the program (a page, the harness, a service, a
// file): a text longer than max_bytes, or one that nests deeper than kMaxJsonDepth, is
// refused with a clear error instead of being parsed, so nothing that later walks the value
// (copies, writers, merges) can recurse past what a thread's stack holds. A syntax error
// answers the parser's own message.
std::expected<Json, std::string> parse_bounded_json(std::string_view text, std::size_t max_bytes);

// What a command answers or an event carries. Most are built as a Json value, whose objects
// list their members by name; a record the pages read in its declared key order comes as an
// OrderedJson or as the JSON text its own writer produced, and goes out byte for byte.
class Payload {
public:
    Payload() : value_(Json(nullptr)) {}
    template <class T>
        requires(std::constructible_from<Json, T> && !std::same_as<std::remove_cvref_t<T>, Payload> &&
                 !std::same_as<std::remove_cvref_t<T>, OrderedJson>)
    Payload(T&& value) : value_(Json(std::forward<T>(value))) {}  // NOLINT: implicit on purpose
    Payload(const OrderedJson& value);                              // NOLINT: implicit on purpose

    // JSON text written by one of the program's own writers (never text from outside).
    static Payload from_text(std::string json_text);

    // The compact text that goes to the pages; invalid UTF-8 in a string becomes U+FFFD.
    std::string dump() const;
    // The value, parsed when it came as text (tests and observers).
    Json value() const;

    friend bool operator==(const Payload& payload, const Json& value) { return payload.value() == value; }
    friend bool operator==(const Payload& a, const Payload& b) { return a.value() == b.value(); }

private:
    struct Text {
        std::string json;
    };
    explicit Payload(Text text) : value_(std::move(text)) {}

    std::variant<Json, Text> value_;
};

}  // namespace framework
}  // namespace murmo
