#pragma once
// The incremental reader of a server-sent event stream as chat-completions services send
// it: bytes arrive in chunks of any size; lines end with CR LF, LF or CR alone, and an event
// ends at the first blank line; its "data:" lines carry the payloads. An event that is not
// valid UTF-8 is dropped whole, comment lines (":") and other fields are ignored, and bytes
// after the last blank line are discarded when the stream ends.

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "error/app_error.hpp"

namespace murmo::polish {

// What the payload handler wants next.
enum class StreamFlow { Continue, Stop };

// Receives each non-empty data payload ("[DONE]" included) in order.
using PayloadHandler = std::function<Result<StreamFlow>(std::string_view payload)>;

class EventStreamReader {
public:
    // Bytes kept while no event has ended; a stream that exceeds it fails rather than
    // growing without bound.
    static constexpr std::size_t kDefaultMaxPending = 8u << 20;

    explicit EventStreamReader(std::size_t max_pending = kDefaultMaxPending) : max_pending_(max_pending) {}

    // Appends the chunk and hands over the payloads of every event completed by it. Stops
    // at the first handler failure or Stop (the rest of the buffer is kept).
    Result<StreamFlow> feed(std::string_view chunk, const PayloadHandler& on_payload);

    // Bytes of events not yet ended.
    std::size_t pending() const { return buffer_.size() - start_; }

private:
    // Drops the bytes of finished events from the front of the buffer.
    void compact();

    std::string buffer_;
    std::size_t start_ = 0;       // first byte of the event being read
    std::size_t line_start_ = 0;  // first byte of the line being read
    std::size_t scanned_ = 0;     // bytes before this hold no line end still to handle
    // The last line ended with a CR that may be the first half of a CR LF split across
    // chunks: an LF right after it belongs to the same line end.
    bool after_cr_ = false;
    std::size_t max_pending_;
};

// Calls on_payload for each payload of one event (its lines, without the blank line).
Result<StreamFlow> for_each_payload(std::string_view event, const PayloadHandler& on_payload);

}  // namespace murmo::polish
