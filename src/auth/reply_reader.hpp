#pragma once
// Reads a reply body into a record with the settings document's strict reader. Only for
// the auth sources, which declare their records' key tables before including this.

#include "config/types/record_text.hpp"

namespace murmo::auth::detail {

template <class T>
std::expected<T, std::string> decode_text(std::string_view text) {
    return config::decode_record_text<T>(text);
}

}  // namespace murmo::auth::detail
