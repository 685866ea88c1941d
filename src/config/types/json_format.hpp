#pragma once
// Text forms shared by the readers and writers of the settings document: how floats and
// strings are written, and how a value found in the wrong place is named in an error.

#include <string>
#include <string_view>

namespace murmo::config::detail {

// A finite float in its written form: the shortest decimal that reads back as the same
// number, always with a fraction (`0.0`, `12.0`); an exponent is used only below 1e-5
// and from 1e16 up (`1e-7`, `1.5e300`).
void append_float(std::string& out, double value);

// A float as error texts show a value that was found: the shortest digits written out in
// full without exponent, with `.0` added to integral values (`3.0`, `0.0000001`).
std::string float_display(double value);

// A JSON string literal: quote, backslash and control characters escaped, everything
// else (non-ASCII included) written as itself.
void append_quoted(std::string& out, std::string_view text);

// A string as error texts show a value that was found: between double quotes, with
// quotes, backslashes and control characters escaped.
std::string debug_quoted(std::string_view text);

}  // namespace murmo::config::detail
