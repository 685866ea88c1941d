/*
 * Counts and cuts UTF-8 text by finding the bytes that start a character.
 */
#include "tools/text.hpp"

namespace murmo::tools::text {

namespace {

// Continuation bytes have 10 as their top two bits, which the mask isolates.
bool is_continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

}  // namespace


std::size_t char_count(std::string_view text) {
    std::size_t count = 0;
    for (char c : text) count += is_continuation(c) ? 0 : 1;
    return count;
}

std::string first_chars(std::string_view text, std::size_t n) {
    std::size_t seen = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (is_continuation(text[i])) continue;
        // This byte starts character n + 1: "aéb" with n = 2 stops at index 3 and keeps "aé".
        if (seen == n) return std::string(text.substr(0, i));
        ++seen;
    }
    return std::string(text);
}

std::string_view cut_at_boundary(std::string_view text, std::size_t max_bytes) {
    if (text.size() <= max_bytes) return text;
    std::size_t end = max_bytes;
    while (end > 0 && is_continuation(text[end])) --end;
    return text.substr(0, end);
}


}  // namespace murmo::tools::text
