#pragma once
// Unicode operations that need the character database (ICU): full lower-casing and the
// split of a text into its characters.

#include <string>
#include <string_view>

namespace murmo::base {

// Full Unicode lower-case mapping without language-specific rules (ICU's root locale):
// "İ" becomes "i̇", "ΑΣ" becomes "ασ", "ẞ" becomes "ß". Malformed bytes pass through.
std::string to_lower(std::string_view text);

// The text's Unicode scalar values; each malformed byte sequence counts as one U+FFFD.
std::u32string code_points(std::string_view text);

}  // namespace murmo::base
