/*
 * Strict JSON reading over one cursor, `p_`, that moves forward through a text held by the caller.
 * Record and list readers open a container, ask for the next key or element, read or skip its
 * value, and repeat until told there is none; `finish` then checks that only whitespace is left.
 * Each step expects the cursor where the previous one left it, so the order of calls is part of
 * the contract. The first problem ends the read, with an offset that depends on whether the
 * offending byte had been consumed. Both value readers and skippers check the grammar, but
 * skippers check less of the content.
 */
#include "config/types/text_source.hpp"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <system_error>

namespace murmo::config::detail {
namespace {

constexpr const char* EOF_VALUE = "EOF while parsing a value";
constexpr const char* EOF_OBJECT = "EOF while parsing an object";
constexpr const char* EOF_LIST = "EOF while parsing a list";
constexpr const char* EOF_STRING = "EOF while parsing a string";
constexpr const char* EXPECTED_VALUE = "expected value";
constexpr const char* INVALID_NUMBER = "invalid number";

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Returns -1 for a byte that is not a hex digit, so the caller has to test the sign before using
// the result.
int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Expects a code point that is not a surrogate; `parse_escape` sees to that by joining pairs
// first. For example U+00E9 takes the two-byte branch: 0xE9 >> 6 is 3, giving C3, and 0xE9 & 0x3F
// is 0x29, giving A9.
void append_utf8(std::string& out, std::uint32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

// Well-formed UTF-8 only: no overlong forms, no surrogates, nothing above U+10FFFF.
bool valid_utf8(std::string_view s) {
    const auto* p = reinterpret_cast<const unsigned char*>(s.data());
    const auto* end = p + s.size();
    while (p != end) {
        const unsigned char c = *p;
        if (c < 0x80) {
            ++p;
            continue;
        }
        int extra;
        // Bounds for the second byte only; later bytes are checked against the plain 80 to BF
        // range. Four lead bytes narrow them: E0 and F0 raise `lo` to shut out overlong forms, ED
        // lowers `hi` to shut out surrogates, and F4 lowers it to stop at U+10FFFF.
        unsigned char lo = 0x80, hi = 0xBF;
        if (c >= 0xC2 && c <= 0xDF) {
            extra = 1;
        } else if (c >= 0xE0 && c <= 0xEF) {
            extra = 2;
            if (c == 0xE0) lo = 0xA0;
            if (c == 0xED) hi = 0x9F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            extra = 3;
            if (c == 0xF0) lo = 0x90;
            if (c == 0xF4) hi = 0x8F;
        } else {
            // Reached by a continuation byte standing alone (80 to BF), by C0 and C1, which could
            // only begin overlong forms, and by F5 and above.
            return false;
        }
        // The lead byte and its `extra` followers must all be present before `p[1]` and beyond are
        // read. With `extra` 2, exactly two bytes left is already too short.
        if (end - p <= extra) return false;
        if (p[1] < lo || p[1] > hi) return false;
        for (int k = 2; k <= extra; ++k) {
            if (p[k] < 0x80 || p[k] > 0xBF) return false;
        }
        p += extra + 1;
    }
    return true;
}

}  // namespace

// For a byte that was looked at but not consumed: the position counts that byte as read, so a
// cursor at offset 3 reports 4. The clamp keeps a failure at the end of the text from pointing
// past it. Callers choose between this and `fail_here` by whether they have advanced, and swapping
// them shifts the reported column.
void TextSource::fail_peek(std::string message) {
    raise_at(std::min(offset() + 1, static_cast<std::size_t>(end_ - begin_)), std::move(message));
}

// Called before the opening bracket is consumed. The level that brings the counter to zero is
// itself refused, so a counter starting at N admits N - 1 nested containers. Each successful call
// needs a matching `leave_depth`, otherwise sibling containers would use up the allowance as if
// they were nested.
void TextSource::enter_depth() {
    if (--remaining_depth_ == 0) fail_peek("recursion limit exceeded");
}

// The caller has consumed the first letter, and `rest` is what must follow it. A wrong byte is
// consumed before the failure, so the position includes it. What comes after the word is not
// examined: in `nullx` the `x` is left for the next step to reject.
void TextSource::parse_ident(const char* rest) {
    for (; *rest != '\0'; ++rest) {
        if (p_ == end_) fail_here(EOF_VALUE);
        if (*p_++ != *rest) fail_here("expected ident");
    }
}

void TextSource::parse_object_colon() {
    const int c = peek_ws();
    if (c == ':') {
        ++p_;
        return;
    }
    if (c < 0) fail_peek(EOF_OBJECT);
    fail_peek("expected `:`");
}

// --- strings ---------------------------------------------------------------------------

std::uint16_t TextSource::decode_hex_escape() {
    // With fewer than four bytes left the failure is the end of the text, even if one of those
    // bytes is not a hex digit.
    if (end_ - p_ < 4) {
        p_ = end_;
        fail_here(EOF_STRING);
    }
    int value = 0;
    bool ok = true;
    for (int k = 0; k < 4; ++k) {
        const int digit = hex_value(p_[k]);
        ok = ok && digit >= 0;
        // The mask turns the -1 of a bad digit into 15, which keeps `value` non-negative for the
        // next shift; `ok` remembers that the result is unusable. The failure waits until all four
        // bytes are consumed, so its position does not depend on which digit was bad.
        value = (value << 4) | (digit & 0xF);
    }
    p_ += 4;
    if (!ok) fail_here("invalid escape");
    return static_cast<std::uint16_t>(value);
}

void TextSource::parse_escape(std::string& out) {
    if (p_ == end_) fail_here(EOF_STRING);
    const char c = *p_++;
    switch (c) {
        case '"': out.push_back('"'); return;
        case '\\': out.push_back('\\'); return;
        case '/': out.push_back('/'); return;
        case 'b': out.push_back('\b'); return;
        case 'f': out.push_back('\f'); return;
        case 'n': out.push_back('\n'); return;
        case 'r': out.push_back('\r'); return;
        case 't': out.push_back('\t'); return;
        case 'u': break;
        default: fail_here("invalid escape");
    }
    const std::uint16_t first = decode_hex_escape();
    if (first >= 0xDC00 && first <= 0xDFFF) fail_here("lone leading surrogate in hex escape");
    if (first < 0xD800 || first > 0xDBFF) {
        append_utf8(out, first);
        return;
    }
    for (const char expected : {'\\', 'u'}) {
        if (p_ == end_) fail_here(EOF_STRING);
        if (*p_++ != expected) fail_here("unexpected end of hex escape");
    }
    const std::uint16_t second = decode_hex_escape();
    if (second < 0xDC00 || second > 0xDFFF) fail_here("lone leading surrogate in hex escape");
    // Each half carries ten bits. For D83D DE00 the high half gives 0x3D << 10 = 0xF400 and the
    // low half 0x200, so the sum with 0x10000 is U+1F600.
    append_utf8(out, 0x10000 + ((static_cast<std::uint32_t>(first - 0xD800) << 10) | (second - 0xDC00u)));
}

// Starts after the opening quote and consumes the closing one. Stretches without escapes are
// appended in one piece, from `run` up to the byte that stopped the scan. After a failure `out`
// may hold the part decoded so far.
void TextSource::parse_string_into(std::string& out) {
    out.clear();
    const char* run = p_;
    bool non_ascii = false;
    for (;;) {
        while (p_ != end_) {
            const auto c = static_cast<unsigned char>(*p_);
            if (c == '"' || c == '\\' || c < 0x20) break;
            non_ascii |= c >= 0x80;
            ++p_;
        }
        if (p_ == end_) fail_here(EOF_STRING);
        out.append(run, p_);
        const char c = *p_++;
        if (c == '"') break;
        if (c != '\\') fail_here("control character (\\u0000-\\u001F) found while parsing a string");
        parse_escape(out);
        run = p_;
    }
    // Only raw bytes set `non_ascii`, as decoded escapes are well formed by construction. The
    // check waits for the closing quote, so a bad escape or control character later in the string
    // is reported ahead of malformed UTF-8.
    if (non_ascii && !valid_utf8(out)) fail_here("invalid unicode code point");
}

// Starts after the opening quote. A key without escapes is returned as a view into the text, with
// no copy; otherwise the view points into `key_scratch_`, which the next key with an escape
// overwrites. Enumeration names are read through here too, so a caller must be done with a key
// before reading further.
std::string_view TextSource::parse_key() {
    const char* start = p_;
    bool non_ascii = false;
    while (p_ != end_) {
        const auto c = static_cast<unsigned char>(*p_);
        if (c == '"' || c == '\\' || c < 0x20) break;
        non_ascii |= c >= 0x80;
        ++p_;
    }
    if (p_ != end_ && *p_ == '"') {
        std::string_view key(start, static_cast<std::size_t>(p_ - start));
        ++p_;
        if (non_ascii && !valid_utf8(key)) fail_here("invalid unicode code point");
        return key;
    }
    // An escape, a control character or the end of the text was met: start the key again on the
    // decoding path, which also raises the proper failure.
    p_ = start;
    parse_string_into(key_scratch_);
    return key_scratch_;
}

void TextSource::ignore_string() {
    for (;;) {
        while (p_ != end_) {
            const auto c = static_cast<unsigned char>(*p_);
            if (c == '"' || c == '\\' || c < 0x20) break;
            ++p_;
        }
        if (p_ == end_) fail_here(EOF_STRING);
        const char c = *p_++;
        if (c == '"') return;
        if (c != '\\') fail_here("control character (\\u0000-\\u001F) found while parsing a string");
        if (p_ == end_) fail_here(EOF_STRING);
        switch (*p_++) {
            case '"': case '\\': case '/': case 'b': case 'f': case 'n': case 'r': case 't': break;
            case 'u': decode_hex_escape(); break;
            default: fail_here("invalid escape");
        }
    }
}

// --- numbers ---------------------------------------------------------------------------

Number TextSource::float_from_literal(const char* start) {
    Number n;
    n.kind = Number::Kind::Float;
    auto [ptr, ec] = std::from_chars(start, p_, n.f, std::chars_format::general);
    if (ec == std::errc()) return n;
    // Out of range: decide between overflow and underflow from the decimal magnitude.
    const char* q = start;
    const bool negative = *q == '-';
    if (negative) ++q;
    long magnitude = 0;  // digits before the point, or minus the zeros after it
    bool seen_nonzero = false, after_point = false;
    for (; q != p_ && *q != 'e' && *q != 'E'; ++q) {
        if (*q == '.') {
            after_point = true;
        } else if (!seen_nonzero && *q == '0') {
            if (after_point) --magnitude;
        } else {
            seen_nonzero = true;
            if (!after_point) ++magnitude;
        }
    }
    long exponent = 0;
    if (q != p_) {
        ++q;
        bool exp_negative = false;
        if (*q == '+' || *q == '-') exp_negative = *q++ == '-';
        // The cap keeps a very long exponent from overflowing `long`, while staying far beyond the
        // range of a double.
        for (; q != p_; ++q) exponent = std::min(exponent * 10 + (*q - '0'), 100000L);
        if (exp_negative) exponent = -exponent;
    }
    // `1e400` has magnitude 1 and exponent 400, a sum of 401, and is refused as too large.
    // `0.001e-400` has magnitude -2, a sum of -402, and becomes a zero that keeps its sign.
    if (seen_nonzero && magnitude + exponent > 0) fail_here("number out of range");
    n.f = negative ? -0.0 : 0.0;
    return n;
}

// The cursor stands at the first digit; for negative numbers the '-' is already read.
Number TextSource::parse_number(bool positive) {
    const char* start = positive ? p_ : p_ - 1;
    if (p_ == end_) fail_here(EOF_VALUE);
    const char first = *p_++;
    std::uint64_t significand = 0;
    bool fits = true;
    if (first == '0') {
        // No leading zeros: in `01` the failure points at the `1`.
        if (p_ != end_ && is_digit(*p_)) fail_peek(INVALID_NUMBER);
    } else if (first >= '1' && first <= '9') {
        significand = static_cast<std::uint64_t>(first - '0');
        while (p_ != end_ && is_digit(*p_)) {
            const auto digit = static_cast<std::uint64_t>(*p_ - '0');
            // Tests before multiplying, so the product cannot wrap. At 1844674407370955161 a
            // further 5 still fits, making the largest 64-bit value, while a 6 does not. After
            // that the digits are only stepped over, and the number is converted from its text as
            // a float.
            if (fits && (significand > (UINT64_MAX - digit) / 10)) fits = false;
            if (fits) significand = significand * 10 + digit;
            ++p_;
        }
    } else {
        fail_here(INVALID_NUMBER);
    }
    bool is_float = !fits;
    if (p_ != end_ && *p_ == '.') {
        is_float = true;
        ++p_;
        if (p_ == end_) fail_peek(EOF_VALUE);
        if (!is_digit(*p_)) fail_peek(INVALID_NUMBER);
        while (p_ != end_ && is_digit(*p_)) ++p_;
    }
    if (p_ != end_ && (*p_ == 'e' || *p_ == 'E')) {
        is_float = true;
        ++p_;
        if (p_ != end_ && (*p_ == '+' || *p_ == '-')) ++p_;
        if (p_ == end_) fail_here(EOF_VALUE);
        if (!is_digit(*p_++)) fail_here(INVALID_NUMBER);
        while (p_ != end_ && is_digit(*p_)) ++p_;
    }
    if (is_float) return float_from_literal(start);
    Number n;
    if (positive || significand == 0) {
        // "-0" is the integer zero, as a parsed value holds it.
        n.kind = Number::Kind::Unsigned;
        n.u = significand;
    } else if (significand > (std::uint64_t{1} << 63)) {
        // Negatives below the signed range are floats.
        n.kind = Number::Kind::Float;
        n.f = -static_cast<double>(significand);
    } else {
        n.kind = Number::Kind::Signed;
        // Negated in unsigned arithmetic, since the lowest signed value has no positive
        // counterpart: for 2^63 the subtraction gives 2^63 again, which converts to
        // -9223372036854775808.
        n.i = static_cast<std::int64_t>(0 - significand);
    }
    return n;
}

// The grammar of `parse_number` without a value, so magnitude is not looked at: `1e999` can be
// skipped but not read. A number cut off by the end of the text is reported here as invalid, not
// as an early end.
void TextSource::skip_number() {
    if (p_ == end_) fail_here(INVALID_NUMBER);
    const char first = *p_++;
    if (first == '0') {
        if (p_ != end_ && is_digit(*p_)) fail_peek(INVALID_NUMBER);
    } else if (first >= '1' && first <= '9') {
        while (p_ != end_ && is_digit(*p_)) ++p_;
    } else {
        fail_here(INVALID_NUMBER);
    }
    if (p_ != end_ && *p_ == '.') {
        ++p_;
        if (p_ == end_ || !is_digit(*p_)) fail_peek(INVALID_NUMBER);
        while (p_ != end_ && is_digit(*p_)) ++p_;
    }
    if (p_ != end_ && (*p_ == 'e' || *p_ == 'E')) {
        ++p_;
        if (p_ != end_ && (*p_ == '+' || *p_ == '-')) ++p_;
        if (p_ == end_) fail_here(INVALID_NUMBER);
        if (!is_digit(*p_++)) fail_here(INVALID_NUMBER);
        while (p_ != end_ && is_digit(*p_)) ++p_;
    }
}

// `expected` is used only in the message for a value of another type. Such a value is read first,
// so if it is itself malformed, its own syntax failure is the one reported.
Number TextSource::read_number(std::string_view expected) {
    const int c = peek_ws();
    if (c == '-') {
        ++p_;
        return parse_number(false);
    }
    if (c >= '0' && c <= '9') return parse_number(true);
    if (c < 0) fail_peek(EOF_VALUE);
    const Found found = read_found();
    fail_here(invalid_type(found, expected));
}

// --- values found in the wrong place, and values skipped ------------------------------

Found TextSource::read_found() {
    Found found;
    switch (peek_ws()) {
        case 'n':
            ++p_;
            parse_ident("ull");
            found.kind = Found::Kind::Null;
            return found;
        case 't':
            ++p_;
            parse_ident("rue");
            found.kind = Found::Kind::Bool;
            found.boolean = true;
            return found;
        case 'f':
            ++p_;
            parse_ident("alse");
            found.kind = Found::Kind::Bool;
            return found;
        case '-':
            ++p_;
            found.kind = Found::Kind::Number;
            found.number = parse_number(false);
            return found;
        case '0': case '1': case '2': case '3': case '4':
        case '5': case '6': case '7': case '8': case '9':
            found.kind = Found::Kind::Number;
            found.number = parse_number(true);
            return found;
        case '"':
            ++p_;
            found.kind = Found::Kind::String;
            parse_string_into(found.text);
            return found;
        case '[': found.kind = Found::Kind::Sequence; return found;
        case '{': found.kind = Found::Kind::Map; return found;
        default: fail_peek(EXPECTED_VALUE);
    }
}

// Steps over one well-formed value of any depth without keeping anything of it.
void TextSource::skip_value() {
    skip_stack_.clear();
    char enclosing = 0;
    for (;;) {
        const int c = peek_ws();
        char frame = 0;
        switch (c) {
            case 'n': ++p_; parse_ident("ull"); break;
            case 't': ++p_; parse_ident("rue"); break;
            case 'f': ++p_; parse_ident("alse"); break;
            case '-': ++p_; skip_number(); break;
            case '0': case '1': case '2': case '3': case '4':
            case '5': case '6': case '7': case '8': case '9': skip_number(); break;
            case '"': ++p_; ignore_string(); break;
            case '[':
            case '{':
                if (enclosing != 0) skip_stack_.push_back(enclosing);
                enclosing = 0;
                ++p_;
                frame = static_cast<char>(c);
                break;
            case -1: fail_peek(EOF_VALUE);
            default: fail_peek(EXPECTED_VALUE);
        }
        // False right after an opening bracket, where a comma would have no value before it; there
        // the bracket may close at once or a first member follows.
        bool accept_comma = true;
        if (frame != 0) {
            accept_comma = false;
        } else if (enclosing != 0) {
            frame = enclosing;
            enclosing = 0;
        } else if (!skip_stack_.empty()) {
            frame = skip_stack_.back();
            skip_stack_.pop_back();
        } else {
            return;
        }
        // Closes as many containers as end here. In `[[1]]`, after the 1, the first `]` matches
        // the inner frame and the outer one is popped; the second `]` finds the stack empty and
        // the whole value is done.
        for (;;) {
            const int d = peek_ws();
            if (d == ',' && accept_comma) {
                ++p_;
                // A closing bracket right after this comma is not taken as the end: `[1,]` fails
                // as a missing value and `{"a":1,}` as a key that is not a string.
                break;
            }
            if ((d == ']' && frame == '[') || (d == '}' && frame == '{')) {
                ++p_;
                if (skip_stack_.empty()) return;
                frame = skip_stack_.back();
                skip_stack_.pop_back();
                accept_comma = true;
                continue;
            }
            if (d < 0) fail_peek(frame == '[' ? EOF_LIST : EOF_OBJECT);
            if (accept_comma) fail_peek(frame == '[' ? "expected `,` or `]`" : "expected `,` or `}`");
            break;
        }
        if (frame == '{') {
            const int k = peek_ws();
            if (k < 0) fail_peek(EOF_OBJECT);
            if (k != '"') fail_peek("key must be a string");
            ++p_;
            ignore_string();
            parse_object_colon();
        }
        enclosing = frame;
    }
}

// --- records and lists -----------------------------------------------------------------

Form TextSource::begin_record(std::string_view expected) {
    const int c = peek_ws();
    if (c == '{' || c == '[') {
        enter_depth();
        ++p_;
        return c == '{' ? Form::Object : Form::Array;
    }
    if (c < 0) fail_peek(EOF_VALUE);
    const Found found = read_found();
    fail_here(invalid_type(found, expected));
}

// Returns false once the closing brace is consumed, but does not give back the depth level taken
// by `begin_record`. On true the cursor is just after the key, and `begin_member_value` must
// follow to take the colon. The end of the text is named by place: `{"a":1` stops in an object,
// `{"a":1,` where a value was due.
bool TextSource::next_key(ObjectState& state, std::string_view& key) {
    int c = peek_ws();
    if (c == '}') {
        ++p_;
        return false;
    }
    if (c == ',' && !state.first) {
        ++p_;
        c = peek_ws();
    } else if (c >= 0) {
        if (!state.first) fail_peek("expected `,` or `}`");
        state.first = false;
    } else {
        fail_peek(EOF_OBJECT);
    }
    if (c == '"') {
        ++p_;
        key = parse_key();
        return true;
    }
    if (c == '}') fail_peek("trailing comma");
    if (c < 0) fail_peek(EOF_VALUE);
    fail_peek("key must be a string");
}

void TextSource::begin_member_value() { parse_object_colon(); }

void TextSource::fail_in_object(std::string message) {
    // The object's end is still looked for, so a `}` right after the key counts as read.
    if (peek_ws() == '}') ++p_;
    fail_here(std::move(message));
}

// `ended` makes further calls harmless: a caller may ask again after the closing bracket, and
// nothing of the text behind it is touched. On true the cursor stands at the element, which must
// be read or skipped before the next call.
bool TextSource::next_element(ArrayState& state) {
    if (state.ended) return false;
    int c = peek_ws();
    if (c == ']') {
        ++p_;
        state.ended = true;
        return false;
    }
    if (c == ',' && !state.first) {
        ++p_;
        c = peek_ws();
    } else if (c >= 0) {
        if (!state.first) fail_peek("expected `,` or `]`");
        state.first = false;
    } else {
        fail_peek(EOF_LIST);
    }
    if (c == ']') fail_peek("trailing comma");
    if (c < 0) fail_peek(EOF_VALUE);
    return true;
}

// Completes a record in array form and gives back its depth level. If `next_element` has already
// met the bracket, nothing is left to read; otherwise the bracket must come now, so an element
// beyond those the caller took fails as trailing characters.
void TextSource::end_record_array(ArrayState& state) {
    if (!state.ended) {
        const int c = peek_ws();
        if (c == ']') {
            ++p_;
        } else if (c == ',') {
            ++p_;
            if (peek_ws() == ']') fail_peek("trailing comma");
            fail_peek("trailing characters");
        } else if (c < 0) {
            fail_peek(EOF_LIST);
        } else {
            fail_peek("trailing characters");
        }
    }
    leave_depth();
}

TextSource::ArrayState TextSource::begin_list() {
    const int c = peek_ws();
    if (c == '[') {
        enter_depth();
        ++p_;
        return {};
    }
    if (c < 0) fail_peek(EOF_VALUE);
    const Found found = read_found();
    fail_here(invalid_type(found, "a sequence"));
}

// --- scalars ---------------------------------------------------------------------------

bool TextSource::take_null() {
    if (peek_ws() != 'n') return false;
    ++p_;
    parse_ident("ull");
    return true;
}

void TextSource::read(std::string& out) {
    const int c = peek_ws();
    if (c == '"') {
        ++p_;
        parse_string_into(out);
        return;
    }
    if (c < 0) fail_peek(EOF_VALUE);
    const Found found = read_found();
    fail_here(invalid_type(found, "a string"));
}

void TextSource::read(bool& out) {
    const int c = peek_ws();
    if (c == 't') {
        ++p_;
        parse_ident("rue");
        out = true;
        return;
    }
    if (c == 'f') {
        ++p_;
        parse_ident("alse");
        out = false;
        return;
    }
    if (c < 0) fail_peek(EOF_VALUE);
    const Found found = read_found();
    fail_here(invalid_type(found, "a boolean"));
}

void TextSource::read(std::uint32_t& out) {
    // The number is fully consumed before its kind and range are judged, so a range failure is
    // placed after its last digit.
    if (auto error = number_into(read_number("u32"), out)) fail_here(std::move(*error));
}

void TextSource::read(std::uint64_t& out) {
    if (auto error = number_into(read_number("u64"), out)) fail_here(std::move(*error));
}

void TextSource::read(std::int64_t& out) {
    if (auto error = number_into(read_number("i64"), out)) fail_here(std::move(*error));
}

// A literal too large for a double has already failed inside `read_number`.
void TextSource::read(double& out) { number_into(read_number("f64"), out); }

// Starts after the opening quote. Names are compared byte for byte, case included, and the result
// is the position in `names`.
std::size_t TextSource::read_variant_name(const std::string_view* names, std::size_t count,
                                          std::string_view expected) {
    const std::string_view name = parse_key();
    for (std::size_t i = 0; i < count; ++i) {
        if (names[i] == name) return i;
    }
    fail_here(unknown_variant(name, expected));
}

// Accepts the name as a string or as the single key of an object, so `"x"` and `{"x":null}` give
// the same index. Other types fail with "expected value", not with a type message as the other
// scalars do.
std::size_t TextSource::read_variant(const std::string_view* names, std::size_t count,
                                     std::string_view expected) {
    const int c = peek_ws();
    if (c == '"') {
        ++p_;
        return read_variant_name(names, count, expected);
    }
    if (c < 0) fail_peek(EOF_VALUE);
    if (c != '{') fail_peek(EXPECTED_VALUE);
    // A one-member object naming the value, whose member value is null.
    enter_depth();
    ++p_;
    std::size_t index = 0;
    const int k = peek_ws();
    if (k == '"') {
        ++p_;
        index = read_variant_name(names, count, expected);
    } else if (k < 0) {
        fail_peek(EOF_VALUE);
    } else {
        const Found found = read_found();
        fail_here(invalid_type(found, "variant identifier"));
    }
    parse_object_colon();
    const int u = peek_ws();
    if (u == 'n') {
        ++p_;
        parse_ident("ull");
    } else if (u < 0) {
        fail_peek(EOF_VALUE);
    } else {
        const Found found = read_found();
        fail_here(invalid_type(found, "unit"));
    }
    leave_depth();
    const int e = peek_ws();
    if (e == '}') {
        ++p_;
        return index;
    }
    // Only the closing brace may follow the null, so a second member is refused at its comma.
    if (e < 0) fail_here(EOF_OBJECT);
    fail_here(EXPECTED_VALUE);
}

// Call it after the outermost value; without it, text following a complete value would go
// unnoticed. Trailing whitespace is accepted.
void TextSource::finish() {
    if (peek_ws() >= 0) fail_peek("trailing characters");
}

}  // namespace murmo::config::detail
