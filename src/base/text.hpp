#pragma once

#include <string>
#include <string_view>

namespace murmo::base {

// Whether the bytes are well-formed UTF-8 (no overlong forms, surrogates or values past
// U+10FFFF).
bool is_valid_utf8(std::string_view text);

// The bytes as UTF-8 text, each maximal invalid piece replaced by one U+FFFD.
std::string to_valid_utf8(std::string_view bytes);

// Unicode White_Space.
bool is_white_space(char32_t c);
// Without leading and trailing Unicode white space (stops at malformed bytes).
std::string_view trim_white_space(std::string_view text);
// Without leading and trailing ASCII white space (" \t\n\r\f\v").
std::string_view trim_ascii_white_space(std::string_view text);

// The text in double quotes with quotes, backslashes and control characters escaped, as log
// lines show a value that may hold anything.
std::string debug_quoted(std::string_view text);

// Every occurrence of `from`, left to right, replaced by `to`; the inserted text is not
// searched again. An empty `from` leaves the text as it is.
std::string replace_all(std::string_view text, std::string_view from, std::string_view to);

}  // namespace murmo::base
