#include "base/unicode_text.hpp"

#include <unicode/ucasemap.h>
#include <unicode/utf8.h>

#include <climits>
#include <memory>

namespace murmo::base {

namespace {

struct CaseMapCloser {
    void operator()(UCaseMap* map) const { ucasemap_close(map); }
};

// One case map for the process: its mapping functions only read it, so threads may share it.
const UCaseMap* root_case_map() {
    static const std::unique_ptr<UCaseMap, CaseMapCloser> map = [] {
        UErrorCode status = U_ZERO_ERROR;
        return std::unique_ptr<UCaseMap, CaseMapCloser>(ucasemap_open("", U_FOLD_CASE_DEFAULT, &status));
    }();
    return map.get();
}

}  // namespace

std::string to_lower(std::string_view text) {
    const UCaseMap* map = root_case_map();
    // Texts here are dictation transcripts and dictionary words; ICU counts in int32_t.
    if (map == nullptr || text.empty() || text.size() > INT_MAX / 3) return std::string(text);
    std::string out(text.size() + text.size() / 2 + 4, '\0');
    for (int attempt = 0; attempt < 2; ++attempt) {
        UErrorCode status = U_ZERO_ERROR;
        const int32_t length = ucasemap_utf8ToLower(map, out.data(), static_cast<int32_t>(out.size()), text.data(),
                                                    static_cast<int32_t>(text.size()), &status);
        if (status == U_BUFFER_OVERFLOW_ERROR) {
            out.assign(static_cast<std::size_t>(length) + 1, '\0');
            continue;
        }
        if (U_FAILURE(status)) return std::string(text);
        out.resize(static_cast<std::size_t>(length));
        return out;
    }
    return std::string(text);
}

std::u32string code_points(std::string_view text) {
    std::u32string out;
    out.reserve(text.size());
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
    const auto length = static_cast<int64_t>(text.size());
    int64_t i = 0;
    while (i < length) {
        UChar32 c = 0;
        if (bytes[i] < 0x80) {
            c = bytes[i++];
        } else {
            int32_t index = 0;
            const auto rest = static_cast<int32_t>(std::min<int64_t>(length - i, 4));
            U8_NEXT(bytes + i, index, rest, c);
            i += index;
            if (c < 0) c = 0xFFFD;
        }
        out.push_back(static_cast<char32_t>(c));
    }
    return out;
}

}  // namespace murmo::base
