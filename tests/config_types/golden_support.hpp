#pragma once
// Shared helpers of the golden tables: read an input through both readers and describe
// the outcome as one string (the compact form on success, "error: " and the text on
// failure), so each case is one line of input and expected texts.

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <string_view>
#include <vector>

#include "config/types/codec.hpp"

namespace murmo::config::testing {

struct GoldenCase {
    std::string input;
    std::string from_text;  // compact form, or "error: <message> at line L column C"
    // Outcome when the same input is first parsed into a JSON value; empty means "the
    // same as from_text without the position".
    std::string from_value = {};
};

inline std::string without_position(const std::string& outcome) {
    static const std::regex position(" at line [0-9]+ column [0-9]+$");
    return std::regex_replace(outcome, position, "");
}

template <class T>
std::string text_outcome(std::string_view input) {
    T record;
    if (auto error = read_text_into(input, record)) return "error: " + error->display();
    return compact_text_of(record);
}

template <class T>
std::string value_outcome(const JsonValue& value) {
    T record;
    if (auto error = read_value_into(value, record)) return "error: " + error->display();
    return compact_text_of(record);
}

template <class T>
void run_golden(const std::vector<GoldenCase>& cases) {
    for (const auto& c : cases) {
        SCOPED_TRACE("input: " + c.input);
        EXPECT_EQ(text_outcome<T>(c.input), c.from_text);
        JsonValue value;
        try {
            value = JsonValue::parse(c.input);
        } catch (const std::exception&) {
            continue;  // not JSON at all: only the text reader can meet it
        }
        const std::string expected = c.from_value.empty() ? without_position(c.from_text) : c.from_value;
        EXPECT_EQ(value_outcome<T>(value), expected);
    }
}

}  // namespace murmo::config::testing
