#pragma once
// What a command handler sees and returns.

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "error/app_error.hpp"
#include "framework/json.hpp"

namespace murmo::framework {

class App;

// The text a failed command sends back. The program's own errors travel as their display
// text; a few failures are plain texts.
class CommandError {
public:
    CommandError(std::string text) : text_(std::move(text)) {}  // NOLINT: implicit on purpose
    CommandError(const char* text) : text_(text) {}              // NOLINT
    CommandError(const AppError& error) : text_(error.to_string()) {}  // NOLINT
    const std::string& text() const { return text_; }

private:
    std::string text_;
};

using CommandOutcome = std::expected<Payload, CommandError>;

enum class CommandMode { Main, Async };

struct InvokeRequest {
    std::string command;
    Json args = Json::object();
    // The call carried raw bytes instead of an argument object.
    bool bytes_payload = false;
    std::string window_label = "main";
};

// Exactly one reply per invocation: the result, or the failure text as a JSON string.
using Reply = std::expected<Payload, std::string>;
using Resolver = std::function<void(Reply)>;

// Reads the front-end arguments of one call, producing the framework's texts on failure.
class Args {
public:
    Args(const InvokeRequest& request) : request_(request) {}  // NOLINT

    std::expected<std::string, CommandError> string(std::string_view key) const;
    std::expected<bool, CommandError> boolean(std::string_view key) const;
    std::expected<std::uint16_t, CommandError> u16(std::string_view key) const;
    std::expected<std::uint32_t, CommandError> u32(std::string_view key) const;
    std::expected<std::vector<std::string>, CommandError> string_list(std::string_view key) const;
    std::expected<std::vector<std::uint8_t>, CommandError> byte_list(std::string_view key) const;
    // Absent and null both read as none.
    std::expected<std::optional<std::string>, CommandError> optional_string(std::string_view key) const;
    // Any JSON value (null included); only a missing key fails. The reference lives as long
    // as the request.
    std::expected<std::reference_wrapper<const Json>, CommandError> value(std::string_view key) const;

    // A record read by its own decoder, which returns the JSON reader's description of a
    // mismatch.
    template <class T>
    std::expected<T, CommandError> record(
        std::string_view key, const std::function<std::expected<T, std::string>(const Json&)>& decode) const {
        auto raw = present(key);
        if (!raw) return std::unexpected(raw.error());
        auto decoded = decode(**raw);
        if (!decoded) return std::unexpected(invalid(key, decoded.error()));
        return std::move(*decoded);
    }

    CommandError invalid(std::string_view key, std::string_view detail) const;

private:
    // The value under the key, or the missing-key / bytes-payload failure.
    std::expected<const Json*, CommandError> present(std::string_view key) const;

    const InvokeRequest& request_;
};

// serde-style description of a value that does not have the expected type:
// "invalid type: integer `5`, expected a string".
std::string describe_unexpected(const Json& value);
std::string invalid_type_text(const Json& value, std::string_view expected);

}  // namespace murmo::framework
