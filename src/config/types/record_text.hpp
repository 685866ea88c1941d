#pragma once
// Reading another module's record (a server reply, a collected record) from JSON text
// with the settings document's strict reader, so it fails with the same texts: the
// reader's message and where in the text it stopped.

#include <expected>
#include <string>
#include <string_view>

#include "config/types/read_failure.hpp"
#include "config/types/record_reader.hpp"
#include "config/types/text_source.hpp"

namespace murmo::config {

// "message at line L column C" when the failure has a position in `text`, the message alone
// otherwise.
std::string located_message(std::string_view text, const detail::ReadFailure& failure);

template <class T>
std::expected<T, std::string> decode_record_text(std::string_view text) {
    T record;
    try {
        detail::TextSource source(text);
        detail::read_value(source, record);
        source.finish();
    } catch (const detail::ReadFailure& failure) {
        return std::unexpected(located_message(text, failure));
    }
    return record;
}

}  // namespace murmo::config
