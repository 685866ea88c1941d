#pragma once
// The strict reader of settings text. It reads exactly what the record readers ask for
// and fails with the fixed syntax and record messages, remembering the byte at which
// reading stopped so the caller can name line and column.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "config/types/read_failure.hpp"

namespace murmo::config::detail {

enum class Form { Object, Array };

class TextSource {
public:
    struct ObjectState {
        bool first = true;
    };
    struct ArrayState {
        bool first = true;
        bool ended = false;
    };

    explicit TextSource(std::string_view text)
        : begin_(text.data()), p_(text.data()), end_(text.data() + text.size()) {}

    // Records: the object or array form, or the invalid-type error naming `expected`.
    Form begin_record(std::string_view expected);
    ObjectState object_state() { return {}; }
    ArrayState array_state() { return {}; }
    // The next member's key (a view valid until the next read), or false after `}`.
    bool next_key(ObjectState& state, std::string_view& key);
    void begin_member_value();
    void skip_member_value() { begin_member_value(), skip_value(); }
    // A record failure met inside an object body (duplicate key).
    [[noreturn]] void fail_in_object(std::string message);
    // A record failure met after the closing bracket was read (missing key, short array).
    [[noreturn]] void fail_after_end(std::string message) { raise_at(offset(), std::move(message)); }
    void end_object() { leave_depth(); }
    bool next_element(ArrayState& state);
    void end_record_array(ArrayState& state);

    // Lists.
    ArrayState begin_list();
    void end_list(ArrayState&) { leave_depth(); }

    // Scalars, optionals and enumerations.
    bool take_null();
    void read(std::string& out);
    void read(bool& out);
    void read(std::uint32_t& out);
    void read(std::uint64_t& out);
    void read(std::int64_t& out);
    void read(double& out);
    std::size_t read_variant(const std::string_view* names, std::size_t count, std::string_view expected);

    // After the document only whitespace may follow.
    void finish();

    std::size_t offset() const { return static_cast<std::size_t>(p_ - begin_); }

private:
    // Skips JSON whitespace; the next byte, or -1 at the end of the text.
    int peek_ws() {
        while (p_ != end_) {
            const char c = *p_;
            if (c != ' ' && c != '\n' && c != '\t' && c != '\r') return static_cast<unsigned char>(c);
            ++p_;
        }
        return -1;
    }
    [[noreturn]] void fail_here(std::string message) { raise_at(offset(), std::move(message)); }
    // Failures that point at the byte about to be read.
    [[noreturn]] void fail_peek(std::string message);

    void enter_depth();
    void leave_depth() { ++remaining_depth_; }
    void parse_ident(const char* rest);
    void parse_object_colon();
    void parse_string_into(std::string& out);
    std::string_view parse_key();
    void parse_escape(std::string& out);
    std::uint16_t decode_hex_escape();
    void ignore_string();
    void skip_value();
    void skip_number();
    Number parse_number(bool positive);
    Number read_number(std::string_view expected);
    Number float_from_literal(const char* start);
    // Reads the value at the cursor only to name it in an invalid-type error.
    Found read_found();
    std::size_t read_variant_name(const std::string_view* names, std::size_t count, std::string_view expected);

    const char* begin_;
    const char* p_;
    const char* end_;
    int remaining_depth_ = 128;
    std::string key_scratch_;
    std::vector<char> skip_stack_;
};

}  // namespace murmo::config::detail
