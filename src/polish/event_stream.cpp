#include "polish/event_stream.hpp"

#include <fmt/format.h>

#include <cstdint>
#include <cstring>

namespace murmo::polish {

namespace {

bool is_ascii_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

std::string_view trim_start(std::string_view text) {
    while (!text.empty() && is_ascii_space(text.front())) text.remove_prefix(1);
    return text;
}

std::string_view trim(std::string_view text) {
    text = trim_start(text);
    while (!text.empty() && is_ascii_space(text.back())) text.remove_suffix(1);
    return text;
}

}  // namespace

bool is_valid_utf8(std::string_view text) {
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const auto* end = p + text.size();
    while (p != end) {
        // Eight ASCII bytes at a time: the common case of JSON payloads.
        while (end - p >= 8) {
            std::uint64_t word;
            std::memcpy(&word, p, 8);
            if (word & 0x8080808080808080ull) break;
            p += 8;
        }
        if (p == end) break;
        const unsigned char lead = *p;
        if (lead < 0x80) {
            ++p;
            continue;
        }
        std::size_t length = 0;
        unsigned char low = 0x80, high = 0xBF;
        if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3;
            if (lead == 0xE0) low = 0xA0;
            if (lead == 0xED) high = 0x9F;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
            if (lead == 0xF0) low = 0x90;
            if (lead == 0xF4) high = 0x8F;
        } else {
            return false;
        }
        if (static_cast<std::size_t>(end - p) < length) return false;
        if (p[1] < low || p[1] > high) return false;
        for (std::size_t k = 2; k < length; ++k) {
            if ((p[k] & 0xC0) != 0x80) return false;
        }
        p += length;
    }
    return true;
}

std::string utf8_lossy(std::string_view text) {
    if (is_valid_utf8(text)) return std::string(text);
    std::string out;
    out.reserve(text.size());
    while (!text.empty()) {
        // Grow the valid prefix byte by byte past each bad sequence.
        std::size_t good = 0;
        while (good < text.size()) {
            std::size_t length = 1;
            const auto lead = static_cast<unsigned char>(text[good]);
            if (lead >= 0x80) length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
            if (good + length > text.size() || !is_valid_utf8(text.substr(good, length))) break;
            good += length;
        }
        out.append(text.substr(0, good));
        if (good == text.size()) break;
        out += "\xEF\xBF\xBD";
        text.remove_prefix(good + 1);
    }
    return out;
}

Result<StreamFlow> for_each_payload(std::string_view event, const PayloadHandler& on_payload) {
    if (!is_valid_utf8(event)) return StreamFlow::Continue;
    while (!event.empty()) {
        const auto newline = event.find('\n');
        std::string_view line = event.substr(0, newline);
        event = newline == std::string_view::npos ? std::string_view{} : event.substr(newline + 1);
        if (line.ends_with('\r')) line.remove_suffix(1);
        line = trim_start(line);
        if (!line.starts_with("data:")) continue;
        const std::string_view payload = trim(line.substr(5));
        if (payload.empty()) continue;
        auto flow = on_payload(payload);
        if (!flow || *flow == StreamFlow::Stop) return flow;
    }
    return StreamFlow::Continue;
}

Result<StreamFlow> EventStreamReader::feed(std::string_view chunk, const PayloadHandler& on_payload) {
    if (pending() + chunk.size() > max_pending_) {
        return fail(AppError::polish(
            fmt::format("stream error: event stream exceeds {} bytes without an event separator", max_pending_)));
    }
    // Drop consumed bytes before growing, so the buffer stays about the size of one event.
    if (start_ > 0 && start_ >= buffer_.size() / 2) {
        buffer_.erase(0, start_);
        start_ = 0;
    }
    buffer_.append(chunk);
    while (buffer_.size() - start_ > 1) {
        const auto separator = buffer_.find("\n\n", start_ + scanned_);
        if (separator == std::string::npos) {
            // The last byte may be the first half of a separator still to come.
            scanned_ = buffer_.size() - start_ - 1;
            break;
        }
        const std::string_view event(buffer_.data() + start_, separator - start_);
        start_ = separator + 2;
        scanned_ = 0;
        auto flow = for_each_payload(event, on_payload);
        if (!flow || *flow == StreamFlow::Stop) return flow;
    }
    if (start_ == buffer_.size()) {
        buffer_.clear();
        start_ = 0;
    }
    return StreamFlow::Continue;
}

}  // namespace murmo::polish
