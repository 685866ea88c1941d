/*
 * Puts found values into words, builds the error texts of the readers and throws them as
 * ReadFailure. The builders take a Found or Number plus a phrase for what was expected. The
 * integer conversions do not throw: they return a finished text, or nullopt on success, so the
 * caller decides how to raise it. No state is kept between calls.
 */
#include "config/types/read_failure.hpp"

#include <limits>

#include "config/types/json_format.hpp"

namespace murmo::config::detail {

void raise(std::string message) { throw ReadFailure{std::move(message), std::nullopt}; }

void raise_at(std::size_t byte_index, std::string message) {
    throw ReadFailure{std::move(message), byte_index};
}

namespace {

// The digits stand between backquotes, so 12 gives "integer `12`". Floats go through
// float_display, which keeps the `.0`, so 3.0 is not mistaken for the integer 3.
std::string describe_number(const Number& n) {
    switch (n.kind) {
        case Number::Kind::Unsigned: return "integer `" + std::to_string(n.u) + "`";
        case Number::Kind::Signed: return "integer `" + std::to_string(n.i) + "`";
        case Number::Kind::Float: return "floating point `" + float_display(n.f) + "`";
    }
    return {};
}

}  // namespace

std::string Found::describe() const {
    switch (kind) {
        case Kind::Null: return "null";
        case Kind::Bool: return boolean ? "boolean `true`" : "boolean `false`";
        case Kind::Number: return describe_number(number);
        case Kind::String: return "string " + debug_quoted(text);
        case Kind::Sequence: return "sequence";
        case Kind::Map: return "map";
        case Kind::Other: return "byte array";
    }
    return {};
}

std::string invalid_type(const Found& found, std::string_view expected) {
    std::string text = "invalid type: " + found.describe() + ", expected ";
    text.append(expected);
    return text;
}

std::string invalid_type(const Number& found, std::string_view expected) {
    std::string text = "invalid type: " + describe_number(found) + ", expected ";
    text.append(expected);
    return text;
}

// For a number of an accepted kind that lies outside the range; a wrong kind goes to invalid_type.
// Reading -1 as u32 gives "invalid value: integer `-1`, expected u32".
std::string invalid_value(const Number& found, std::string_view expected) {
    std::string text = "invalid value: " + describe_number(found) + ", expected ";
    text.append(expected);
    return text;
}

std::string missing_field(std::string_view key) {
    std::string text = "missing field `";
    text.append(key);
    text.push_back('`');
    return text;
}

std::string duplicate_field(std::string_view key) {
    std::string text = "duplicate field `";
    text.append(key);
    text.push_back('`');
    return text;
}

std::string invalid_length(std::size_t length, std::string_view expected) {
    std::string text = "invalid length " + std::to_string(length) + ", expected ";
    text.append(expected);
    return text;
}

// The expected text brings its own backquotes, as in "unknown variant `pause`, expected `quit` or
// `minimize`".
std::string unknown_variant(std::string_view name, std::string_view expected) {
    std::string text = "unknown variant `";
    text.append(name);
    text.append("`, expected ");
    text.append(expected);
    return text;
}

// On failure `out` keeps its old value. A float is refused even when it is integral, so 3.0 does
// not become 3.
std::optional<std::string> number_into(const Number& n, std::uint32_t& out) {
    switch (n.kind) {
        case Number::Kind::Unsigned:
            // Must come before the cast, which would turn 4294967296 into 0.
            if (n.u > std::numeric_limits<std::uint32_t>::max()) return invalid_value(n, "u32");
            out = static_cast<std::uint32_t>(n.u);
            return std::nullopt;
        case Number::Kind::Signed: return invalid_value(n, "u32");
        case Number::Kind::Float: return invalid_type(n, "u32");
    }
    return std::nullopt;
}

std::optional<std::string> number_into(const Number& n, std::uint64_t& out) {
    switch (n.kind) {
        case Number::Kind::Unsigned: out = n.u; return std::nullopt;
        case Number::Kind::Signed: return invalid_value(n, "u64");
        case Number::Kind::Float: return invalid_type(n, "u64");
    }
    return std::nullopt;
}

std::optional<std::string> number_into(const Number& n, std::int64_t& out) {
    switch (n.kind) {
        case Number::Kind::Unsigned:
            // The limit is cast so that both sides compare as unsigned. 9223372036854775808 is
            // refused here; the cast below would make it negative.
            if (n.u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
                return invalid_value(n, "i64");
            }
            out = static_cast<std::int64_t>(n.u);
            return std::nullopt;
        case Number::Kind::Signed: out = n.i; return std::nullopt;
        case Number::Kind::Float: return invalid_type(n, "i64");
    }
    return std::nullopt;
}

// Every kind is accepted, so there is no error to return, but integers beyond 2^53 can be rounded:
// 9007199254740993 becomes 9007199254740992.
void number_into(const Number& n, double& out) {
    switch (n.kind) {
        case Number::Kind::Unsigned: out = static_cast<double>(n.u); break;
        case Number::Kind::Signed: out = static_cast<double>(n.i); break;
        case Number::Kind::Float: out = n.f; break;
    }
}

}  // namespace murmo::config::detail
