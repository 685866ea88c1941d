/*
 * Turns the JSON arguments of one call into typed values, or into an error text that names the
 * key, the command and the mismatch. Most readers first go through present(), which settles
 * whether the key exists, then test the JSON type themselves and wrap any complaint with
 * invalid(). Nothing is converted between types: the text "5" is not a number and 1.0 is not an
 * integer. Args keeps only a reference to the request, which therefore has to outlive it.
 */
#include <fmt/format.h>

#include <charconv>
#include <limits>

#include "framework/command.hpp"

namespace murmo::framework {

namespace {

// to_chars gives the shortest text that reads back as the same number, which drops the fraction of
// a whole one: 5.0 becomes "5" and gets ".0" back. Texts with an exponent such as "1e+30", and
// "inf" or "nan", stay as they are; the "n" in the search is there for those two.
std::string float_text(double value) {
    char buffer[64];
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
    std::string text(buffer, end);
    if (text.find_first_of(".eEn") == std::string::npos) text += ".0";
    return text;
}

// Separates two failures: an integer outside the range is an "invalid value", anything that is not
// an integer an "invalid type". For a byte, 255 passes, 256 gives "invalid value: integer `256`,
// expected u8", and 1.5 gives "invalid type: floating point `1.5`, expected u8".
template <class Unsigned>
std::expected<Unsigned, std::string> read_unsigned(const Json& value, std::string_view type_name) {
    if (value.is_number_unsigned()) {
        auto number = value.get<std::uint64_t>();
        if (number > std::numeric_limits<Unsigned>::max()) {
            return std::unexpected(fmt::format("invalid value: integer `{}`, expected {}", number, type_name));
        }
        return static_cast<Unsigned>(number);
    }
    // The JSON library answers true here for unsigned numbers as well, so the unsigned branch has
    // to come first; a value above the signed maximum would otherwise be misread as negative.
    if (value.is_number_integer()) {
        auto number = value.get<std::int64_t>();
        // The sign is tested before the cast, because a negative number turned unsigned wraps to a
        // huge one.
        if (number < 0 || static_cast<std::uint64_t>(number) > std::numeric_limits<Unsigned>::max()) {
            return std::unexpected(fmt::format("invalid value: integer `{}`, expected {}", number, type_name));
        }
        return static_cast<Unsigned>(number);
    }
    return std::unexpected(invalid_type_text(value, type_name));
}

}  // namespace

std::string describe_unexpected(const Json& value) {
    switch (value.type()) {
        case Json::value_t::null: return "null";
        case Json::value_t::boolean: return fmt::format("boolean `{}`", value.get<bool>());
        case Json::value_t::number_unsigned: return fmt::format("integer `{}`", value.get<std::uint64_t>());
        case Json::value_t::number_integer: return fmt::format("integer `{}`", value.get<std::int64_t>());
        case Json::value_t::number_float: return fmt::format("floating point `{}`", float_text(value.get<double>()));
        // dump() supplies the quotes and the escapes, so this format has no backquotes of its own.
        case Json::value_t::string: return fmt::format("string {}", value.dump());
        case Json::value_t::array: return "sequence";
        case Json::value_t::object: return "map";
        default: return "unknown";
    }
}

std::string invalid_type_text(const Json& value, std::string_view expected) {
    return fmt::format("invalid type: {}, expected {}", describe_unexpected(value), expected);
}

CommandError Args::invalid(std::string_view key, std::string_view detail) const {
    return CommandError(fmt::format("invalid args `{}` for command `{}`: {}", key, request_.command, detail));
}

// The pointer leads into the request's own JSON, so nothing is copied and it is good only while
// the request lives. A key whose value is null counts as present, and the typed readers then
// report it as an invalid type. Arguments that are not an object read as a missing key.
std::expected<const Json*, CommandError> Args::present(std::string_view key) const {
    if (request_.bytes_payload) {
        return std::unexpected(invalid(
            key, fmt::format("command {} expected a value for key {} but the IPC call used a bytes payload",
                             request_.command, key)));
    }
    if (request_.args.is_object()) {
        auto found = request_.args.find(key);
        if (found != request_.args.end()) return &*found;
    }
    return std::unexpected(invalid(key, fmt::format("command {} missing required key {}", request_.command, key)));
}

std::expected<std::string, CommandError> Args::string(std::string_view key) const {
    auto raw = present(key);
    if (!raw) return std::unexpected(raw.error());
    if (!(*raw)->is_string()) return std::unexpected(invalid(key, invalid_type_text(**raw, "a string")));
    return (*raw)->get<std::string>();
}

std::expected<bool, CommandError> Args::boolean(std::string_view key) const {
    auto raw = present(key);
    if (!raw) return std::unexpected(raw.error());
    if (!(*raw)->is_boolean()) return std::unexpected(invalid(key, invalid_type_text(**raw, "a boolean")));
    return (*raw)->get<bool>();
}

std::expected<std::uint16_t, CommandError> Args::u16(std::string_view key) const {
    auto raw = present(key);
    if (!raw) return std::unexpected(raw.error());
    auto number = read_unsigned<std::uint16_t>(**raw, "u16");
    if (!number) return std::unexpected(invalid(key, number.error()));
    return *number;
}

std::expected<std::uint32_t, CommandError> Args::u32(std::string_view key) const {
    auto raw = present(key);
    if (!raw) return std::unexpected(raw.error());
    auto number = read_unsigned<std::uint32_t>(**raw, "u32");
    if (!number) return std::unexpected(invalid(key, number.error()));
    return *number;
}

// All or nothing: the first item that is not a string fails the whole list, and the error names
// the list's key without the item's position. An empty array gives an empty list.
std::expected<std::vector<std::string>, CommandError> Args::string_list(std::string_view key) const {
    auto raw = present(key);
    if (!raw) return std::unexpected(raw.error());
    if (!(*raw)->is_array()) return std::unexpected(invalid(key, invalid_type_text(**raw, "a sequence")));
    std::vector<std::string> items;
    items.reserve((*raw)->size());
    for (const auto& item : **raw) {
        if (!item.is_string()) return std::unexpected(invalid(key, invalid_type_text(item, "a string")));
        items.push_back(item.get<std::string>());
    }
    return items;
}

// Takes a JSON array of numbers, one per byte, so [0, 255] reads as two bytes while [0, 256] fails
// as a whole.
std::expected<std::vector<std::uint8_t>, CommandError> Args::byte_list(std::string_view key) const {
    auto raw = present(key);
    if (!raw) return std::unexpected(raw.error());
    if (!(*raw)->is_array()) return std::unexpected(invalid(key, invalid_type_text(**raw, "a sequence")));
    std::vector<std::uint8_t> bytes;
    bytes.reserve((*raw)->size());
    for (const auto& item : **raw) {
        auto byte = read_unsigned<std::uint8_t>(item, "u8");
        if (!byte) return std::unexpected(invalid(key, byte.error()));
        bytes.push_back(*byte);
    }
    return bytes;
}

// Cannot start with present(), because a missing key is no failure here. A raw-bytes call still is
// one, and present() is called just for its error text, since it fails on that flag before it
// looks at the key.
std::expected<std::optional<std::string>, CommandError> Args::optional_string(std::string_view key) const {
    if (request_.bytes_payload) return std::unexpected(present(key).error());
    if (!request_.args.is_object()) return std::nullopt;
    auto found = request_.args.find(key);
    if (found == request_.args.end() || found->is_null()) return std::nullopt;
    if (!found->is_string()) return std::unexpected(invalid(key, invalid_type_text(*found, "a string")));
    return found->get<std::string>();
}

std::expected<std::reference_wrapper<const Json>, CommandError> Args::value(std::string_view key) const {
    auto raw = present(key);
    if (!raw) return std::unexpected(raw.error());
    return std::cref(**raw);
}

}  // namespace murmo::framework
