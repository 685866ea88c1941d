/*
 * Searches the text's full length for a NUL and words the refusal without repeating the text
 * itself.
 */
#include "base/nul_text.hpp"

#include <fmt/format.h>

namespace murmo::base {

bool holds_nul(std::string_view text) { return text.find('\0') != std::string_view::npos; }

std::optional<std::string> nul_refusal(std::string_view what, std::string_view text) {
    if (!holds_nul(text)) return std::nullopt;
    return fmt::format("Invalid {}: contains a NUL character", what);
}

}  // namespace murmo::base
