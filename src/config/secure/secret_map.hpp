#pragma once
// The secret map and its form in the keychain item: one compact JSON object whose members
// are the secret names and whose values are the secrets as strings.
//
// Failure texts describe what is wrong by kind and byte position only. The bytes being
// decoded are secrets, so no excerpt of them may end up in a message that is shown or
// logged.

#include <map>
#include <string>
#include <string_view>

#include "error/app_error.hpp"

namespace murmo::config::secure {

using SecretMap = std::map<std::string, std::string>;

// The item's data as a map: "Keychain UTF-8 error: …" when the bytes are not UTF-8,
// "Keychain JSON parse error: …" when they are not a JSON object of strings.
Result<SecretMap> parse_json(std::string_view bytes);

// The compact JSON form; "Keychain JSON encode error: …" when a name or value is not
// UTF-8 text.
Result<std::string> encode_json(const SecretMap& map);

// "invalid utf-8 sequence of 1 bytes from index 3", "incomplete utf-8 byte sequence from
// index 7", or empty for valid text.
std::string utf8_problem(std::string_view bytes);

}  // namespace murmo::config::secure
