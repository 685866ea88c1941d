#include "polish/event_stream.hpp"
#include "base/text.hpp"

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

Result<StreamFlow> for_each_payload(std::string_view event, const PayloadHandler& on_payload) {
    if (!base::is_valid_utf8(event)) return StreamFlow::Continue;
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
