#pragma once
// Text helpers the tools share: everything that is cut or counted is cut by characters
// (Unicode scalar values), never inside one.

#include <cstddef>
#include <string>
#include <string_view>

namespace murmo::tools::text {

// Number of characters of valid UTF-8 text.
std::size_t char_count(std::string_view text);
// The first n characters, or the whole text when it is shorter; no mark added.
std::string first_chars(std::string_view text, std::size_t n);
// The longest beginning of at most max_bytes bytes that ends on a character boundary.
std::string_view cut_at_boundary(std::string_view text, std::size_t max_bytes);

}  // namespace murmo::tools::text
