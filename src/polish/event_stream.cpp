#include "polish/event_stream.hpp"

#include <fmt/format.h>

#include <utility>

#include "base/text.hpp"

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

// The first line of `text` and the text after its line end (CR LF, LF or CR).
std::pair<std::string_view, std::string_view> split_line(std::string_view text) {
    const auto end = text.find_first_of("\r\n");
    if (end == std::string_view::npos) return {text, {}};
    std::size_t next = end + 1;
    if (text[end] == '\r' && next < text.size() && text[next] == '\n') ++next;
    return {text.substr(0, end), text.substr(next)};
}

}  // namespace

Result<StreamFlow> for_each_payload(std::string_view event, const PayloadHandler& on_payload) {
    if (!base::is_valid_utf8(event)) return StreamFlow::Continue;
    while (!event.empty()) {
        auto [line, rest] = split_line(event);
        event = rest;
        line = trim_start(line);
        if (!line.starts_with("data:")) continue;  // comments (":") and other fields
        const std::string_view payload = trim(line.substr(5));
        if (payload.empty()) continue;
        auto flow = on_payload(payload);
        if (!flow || *flow == StreamFlow::Stop) return flow;
    }
    return StreamFlow::Continue;
}

void EventStreamReader::compact() {
    // Only once the finished part is at least half the buffer, so each byte moves about once.
    if (start_ == 0 || start_ < buffer_.size() / 2) return;
    buffer_.erase(0, start_);
    line_start_ -= start_;
    scanned_ -= start_;
    start_ = 0;
}

Result<StreamFlow> EventStreamReader::feed(std::string_view chunk, const PayloadHandler& on_payload) {
    if (pending() + chunk.size() > max_pending_) {
        return fail(AppError::polish(
            fmt::format("stream error: event stream exceeds {} bytes without an event separator", max_pending_)));
    }
    compact();
    buffer_.append(chunk);
    while (scanned_ < buffer_.size()) {
        if (std::exchange(after_cr_, false) && buffer_[scanned_] == '\n') {
            // The LF of a CR LF: the CR already ended the line (or the event).
            if (start_ == scanned_) ++start_;
            line_start_ = ++scanned_;
            continue;
        }
        const auto end = buffer_.find_first_of("\r\n", scanned_);
        if (end == std::string::npos) {
            scanned_ = buffer_.size();
            break;
        }
        const bool blank_line = end == line_start_;
        after_cr_ = buffer_[end] == '\r';
        scanned_ = line_start_ = end + 1;
        if (!blank_line) continue;
        // The event is its lines, without the blank line that ends it.
        const std::string_view event(buffer_.data() + start_, end - start_);
        start_ = scanned_;
        auto flow = for_each_payload(event, on_payload);
        if (!flow || *flow == StreamFlow::Stop) return flow;
    }
    if (start_ == buffer_.size()) {
        buffer_.clear();
        start_ = line_start_ = scanned_ = 0;
    }
    return StreamFlow::Continue;
}

}  // namespace murmo::polish
