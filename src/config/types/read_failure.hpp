#pragma once
// What the readers raise internally, and the texts of the record reading errors. The
// failure never leaves the codec: the public functions turn it into an error value.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace murmo::config::detail {

struct ReadFailure {
    std::string message;
    std::optional<std::size_t> byte_index;  // where text reading stopped; none for parsed values
};

[[noreturn]] void raise(std::string message);
[[noreturn]] void raise_at(std::size_t byte_index, std::string message);

// A number as the readers meet it: non-negative integers unsigned, negative ones signed,
// everything else (fraction, exponent, too large for 64 bits, "-0") a float.
struct Number {
    enum class Kind { Unsigned, Signed, Float } kind = Kind::Unsigned;
    std::uint64_t u = 0;
    std::int64_t i = 0;
    double f = 0.0;
};

// A value found where another was expected, as error texts name it.
struct Found {
    enum class Kind { Null, Bool, Number, String, Sequence, Map, Other } kind = Kind::Null;
    bool boolean = false;
    Number number;
    std::string text;

    std::string describe() const;
};

std::string invalid_type(const Found& found, std::string_view expected);
std::string invalid_type(const Number& found, std::string_view expected);
std::string invalid_value(const Number& found, std::string_view expected);
std::string missing_field(std::string_view key);
std::string duplicate_field(std::string_view key);
std::string invalid_length(std::size_t length, std::string_view expected);
std::string unknown_variant(std::string_view name, std::string_view expected);

// The conversions of a number into the integer and float types of the document; each
// returns the error text when the number does not fit.
std::optional<std::string> number_into(const Number& n, std::uint32_t& out);
std::optional<std::string> number_into(const Number& n, std::uint64_t& out);
std::optional<std::string> number_into(const Number& n, std::int64_t& out);
void number_into(const Number& n, double& out);

}  // namespace murmo::config::detail
