/*
 * Decodes each character to its code point, so that overlong forms, surrogates and values that are
 * too large can be refused by comparing numbers.
 */
#include "lib/text.hpp"

namespace murmo::lib {

bool is_valid_utf8(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size()) {
        auto lead = static_cast<unsigned char>(text[i]);
        if (lead < 0x80) {
            ++i;
            continue;
        }
        std::size_t extra = 0;
        char32_t code = 0;
        if ((lead >> 5) == 0x6) {
            extra = 1;
            code = lead & 0x1F;
        } else if ((lead >> 4) == 0xE) {
            extra = 2;
            code = lead & 0x0F;
        } else if ((lead >> 3) == 0x1E) {
            extra = 3;
            code = lead & 0x07;
        } else {
            return false;
        }
        // Refuses a sequence cut off by the end of the text: a three-byte lead at index 3 of 5
        // bytes gives 3 + 2 >= 5.
        if (i + extra >= text.size()) return false;
        for (std::size_t k = 1; k <= extra; ++k) {
            auto next = static_cast<unsigned char>(text[i + k]);
            if ((next >> 6) != 0x2) return false;
            code = (code << 6) | (next & 0x3F);
        }
        // Indexed by the number of continuation bytes. C0 80 decodes to 0, below the 0x80 that two
        // bytes require.
        constexpr char32_t kSmallest[] = {0, 0x80, 0x800, 0x10000};
        if (code < kSmallest[extra] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return false;
        i += extra + 1;
    }
    return true;
}

}  // namespace murmo::lib
