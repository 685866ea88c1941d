#pragma once
// Reads a reply body into a record with the settings document's strict reader. Only for
// the auth sources, which declare their records' key tables before including this.

#include <algorithm>
#include <expected>
#include <string>
#include <string_view>

#include "config/types/read_failure.hpp"
#include "config/types/record_reader.hpp"
#include "config/types/text_source.hpp"

namespace murmo::auth::detail {

// The reader's message with the line and column where it stopped.
inline std::string located(std::string_view text, const config::detail::ReadFailure& failure) {
    if (!failure.byte_index) return failure.message;
    const std::size_t index = std::min(*failure.byte_index, text.size());
    std::size_t line = 1;
    std::size_t line_start = 0;
    for (std::size_t i = 0; i < index; ++i) {
        if (text[i] == '\n') {
            ++line;
            line_start = i + 1;
        }
    }
    return failure.message + " at line " + std::to_string(line) + " column " + std::to_string(index - line_start);
}

template <class T>
std::expected<T, std::string> decode_text(std::string_view text) {
    T record;
    try {
        config::detail::TextSource source(text);
        config::detail::read_value(source, record);
        source.finish();
    } catch (const config::detail::ReadFailure& failure) {
        return std::unexpected(located(text, failure));
    }
    return record;
}

}  // namespace murmo::auth::detail
