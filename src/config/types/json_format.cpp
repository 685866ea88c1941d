/*
 * Formats doubles and strings as JSON text appended to the caller's string, and as separate
 * display forms returned by value. Both number formatters take their digits from one std::to_chars
 * helper and differ in when they switch to an exponent and in handling NaN and infinity. Quoting
 * searches for the next byte to escape in blocks and copies the plain runs between such bytes
 * whole.
 */
#include "config/types/json_format.hpp"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <system_error>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace murmo::config::detail {
namespace {

// The shortest round-trip digits of a finite, non-zero magnitude and its decimal point
// position: value = 0.DIGITS × 10^point.
struct ShortestDigits {
    char digits[32];
    int length = 0;
    int point = 0;  // digits before the decimal point (may be <= 0 or > length)
};

// Splits the scientific form into bare digits and an exponent. 1234.5 prints as 1.2345e+03, giving
// digits 12345 and point 3 + 1 = 4; 0.001 prints as 1e-03, giving digit 1 and point -2. The added
// one is there because the point sits before the first digit here, not after it.
ShortestDigits shortest_digits(double magnitude) {
    char buffer[64];
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, magnitude, std::chars_format::scientific);
    (void)ec;  // 64 bytes always hold a double in scientific form
    ShortestDigits result;
    const char* p = buffer;
    for (; p != end && *p != 'e'; ++p) {
        if (*p != '.') result.digits[result.length++] = *p;
    }
    int exponent = 0;
    if (p != end) {
        ++p;  // 'e'
        // from_chars accepts a minus sign but not a plus, so a plus is stepped over first.
        std::from_chars(*p == '+' ? p + 1 : p, end, exponent);
    }
    result.point = exponent + 1;
    return result;
}

void append_zeros(std::string& out, int count) {
    if (count > 0) out.append(static_cast<std::size_t>(count), '0');
}

void append_exponent(std::string& out, int exponent) {
    char buffer[8];
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, exponent);
    (void)ec;
    out.push_back('e');
    out.append(buffer, end);
}

constexpr char HEX_DIGITS[] = "0123456789abcdef";

}  // namespace

// Needs a finite value, as the digit helper does. The sign is written first from the sign bit, so
// negative zero comes out as -0.0.
void append_float(std::string& out, double value) {
    if (std::signbit(value)) out.push_back('-');
    const double magnitude = std::fabs(value);
    if (magnitude == 0.0) {
        out.append("0.0");
        return;
    }
    const ShortestDigits d = shortest_digits(magnitude);
    const std::string_view digits(d.digits, static_cast<std::size_t>(d.length));
    const int trailing = d.point - d.length;  // power of ten after the last digit
    // Whole numbers below 10^16: 1500 has digits 15 and point 4, so two zeros and ".0" follow. The
    // ".0" keeps the text recognisable as a float.
    if (trailing >= 0 && d.point <= 16) {
        out.append(digits);
        append_zeros(out, trailing);
        out.append(".0");
    } else if (d.point > 0 && d.point <= 16) {
        out.append(digits.substr(0, static_cast<std::size_t>(d.point)));
        out.push_back('.');
        out.append(digits.substr(static_cast<std::size_t>(d.point)));
    } else if (d.point > -5 && d.point <= 0) {
        out.append("0.");
        append_zeros(out, -d.point);
        out.append(digits);
    } else {
        out.push_back(digits[0]);
        if (digits.size() > 1) {
            out.push_back('.');
            out.append(digits.substr(1));
        }
        // One digit now stands before the point, so the exponent is one less than d.point: 1e16
        // has point 17 and is written 1e16.
        append_exponent(out, d.point - 1);
    }
}

// Never uses an exponent, so 1e20 is written as 1, twenty zeros and ".0". NaN is answered before
// the sign is looked at and so never carries a minus.
std::string float_display(double value) {
    if (std::isnan(value)) return "NaN";
    std::string out;
    if (std::signbit(value)) out.push_back('-');
    const double magnitude = std::fabs(value);
    if (std::isinf(magnitude)) {
        out.append("inf");
        return out;
    }
    if (magnitude == 0.0) {
        out.append("0.0");
        return out;
    }
    const ShortestDigits d = shortest_digits(magnitude);
    const std::string_view digits(d.digits, static_cast<std::size_t>(d.length));
    if (d.point <= 0) {
        out.append("0.");
        append_zeros(out, -d.point);
        out.append(digits);
    } else if (d.point >= d.length) {
        out.append(digits);
        append_zeros(out, d.point - d.length);
        out.append(".0");
    } else {
        out.append(digits.substr(0, static_cast<std::size_t>(d.point)));
        out.push_back('.');
        out.append(digits.substr(static_cast<std::size_t>(d.point)));
    }
    return out;
}

namespace {

bool needs_escape(unsigned char c) { return c < 0x20 || c == '"' || c == '\\'; }

// Multiplying this by a byte value repeats that value in all eight bytes of the word.
constexpr std::uint64_t kEachByte = 0x0101010101010101ULL;
constexpr std::uint64_t kHighBits = 0x8080808080808080ULL;

// Whether any of the eight bytes is zero.
constexpr std::uint64_t any_zero_byte(std::uint64_t word) { return (word - kEachByte) & ~word & kHighBits; }

// Whether any of the eight bytes needs escaping.
constexpr bool any_byte_to_escape(std::uint64_t word) {
    // Subtracting 0x20 sets the high bit of a byte below 0x20, and ~word drops bytes that had it
    // already, such as UTF-8 ones. A borrow can mark a higher byte wrongly, but only after a lower
    // byte truly matched, so the yes or no is exact while the position is not.
    const std::uint64_t control = (word - kEachByte * 0x20) & ~word & kHighBits;
    return (control | any_zero_byte(word ^ (kEachByte * '"')) | any_zero_byte(word ^ (kEachByte * '\\'))) != 0;
}

// The first byte from `from` on that needs escaping (a control character, '"' or '\\'), or
// the end. Texts are mostly plain, so they are searched sixteen bytes at a time.
std::size_t next_to_escape(std::string_view text, std::size_t from) {
    std::size_t i = from;
#ifdef __SSE2__
    const __m128i quote = _mm_set1_epi8('"');
    const __m128i backslash = _mm_set1_epi8('\\');
    const __m128i last_control = _mm_set1_epi8(0x1F);
    for (; i + 16 <= text.size(); i += 16) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text.data() + i));
        // The unsigned minimum leaves a byte unchanged only when it is at most 0x1F. SSE2's
        // ordered byte comparisons are signed and would take bytes from 0x80 up for control
        // characters.
        const __m128i control = _mm_cmpeq_epi8(_mm_min_epu8(bytes, last_control), bytes);
        const __m128i special = _mm_or_si128(_mm_cmpeq_epi8(bytes, quote), _mm_cmpeq_epi8(bytes, backslash));
        const int mask = _mm_movemask_epi8(_mm_or_si128(control, special));
        // Bit 0 of the mask belongs to the lowest address, so the count of trailing zeros is the
        // offset of the first match.
        if (mask != 0) return i + static_cast<std::size_t>(__builtin_ctz(static_cast<unsigned>(mask)));
    }
#endif
    for (; i + 8 <= text.size(); i += 8) {
        std::uint64_t word;
        // memcpy reads the word at any alignment.
        std::memcpy(&word, text.data() + i, sizeof word);
        // The word test does not say which byte matched, so the byte loop below finds it; that
        // loop also covers a tail shorter than eight bytes.
        if (any_byte_to_escape(word)) break;
    }
    for (; i < text.size(); ++i) {
        if (needs_escape(static_cast<unsigned char>(text[i]))) return i;
    }
    return i;
}

}  // namespace

// For a"b the run a is copied, then the escaped quote, then the run b after the loop. `text` must
// not point into `out`, whose memory may move as it grows.
void append_quoted(std::string& out, std::string_view text) {
    out.push_back('"');
    std::size_t run_start = 0;
    for (std::size_t i = next_to_escape(text, 0); i < text.size(); i = next_to_escape(text, i + 1)) {
        const auto c = static_cast<unsigned char>(text[i]);
        out.append(text.data() + run_start, i - run_start);
        run_start = i + 1;
        switch (c) {
            case '"': out.append("\\\""); break;
            case '\\': out.append("\\\\"); break;
            case '\b': out.append("\\b"); break;
            case '\t': out.append("\\t"); break;
            case '\n': out.append("\\n"); break;
            case '\f': out.append("\\f"); break;
            case '\r': out.append("\\r"); break;
            default:
                out.append("\\u00");
                out.push_back(HEX_DIGITS[c >> 4]);
                out.push_back(HEX_DIGITS[c & 0xF]);
        }
    }
    out.append(text.data() + run_start, text.size() - run_start);
    out.push_back('"');
}

std::string debug_quoted(std::string_view text) {
    std::string out = "\"";
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        // One past the last Unicode code point, so it cannot be mistaken for a real character.
        std::uint32_t control = 0x110000;  // none
        switch (c) {
            case '\0': out.append("\\0"); continue;
            case '\t': out.append("\\t"); continue;
            case '\r': out.append("\\r"); continue;
            case '\n': out.append("\\n"); continue;
            case '"': out.append("\\\""); continue;
            case '\\': out.append("\\\\"); continue;
            default: break;
        }
        if (c < 0x20 || c == 0x7F) {
            control = c;
        } else if (c == 0xC2 && i + 1 < text.size()) {
            const auto next = static_cast<unsigned char>(text[i + 1]);
            if (next >= 0x80 && next <= 0x9F) {
                control = next;
                ++i;
            }
        }
        if (control == 0x110000) {
            out.push_back(static_cast<char>(c));
            continue;
        }
        out.append("\\u{");
        if (control >= 0x10) out.push_back(HEX_DIGITS[control >> 4]);
        out.push_back(HEX_DIGITS[control & 0xF]);
        out.push_back('}');
    }
    out.push_back('"');
    return out;
}

}  // namespace murmo::config::detail
