#pragma once
// The incremental reader of a server-sent event stream as chat-completions services send
// it: bytes arrive in chunks of any size; an event ends at the first "\n\n"; its "data:"
// lines carry the payloads. Only "\n\n" separates events (a stream written with "\r\n\r\n"
// yields nothing), an event that is not valid UTF-8 is dropped whole, and bytes after the
// last separator are discarded when the stream ends.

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
    // Bytes kept while no separator has come; a stream that exceeds it fails rather than
    // growing without bound.
    static constexpr std::size_t kDefaultMaxPending = 8u << 20;

    explicit EventStreamReader(std::size_t max_pending = kDefaultMaxPending) : max_pending_(max_pending) {}

    // Appends the chunk and hands over the payloads of every event completed by it. Stops
    // at the first handler failure or Stop (the rest of the buffer is kept).
    Result<StreamFlow> feed(std::string_view chunk, const PayloadHandler& on_payload);

    // Bytes waiting for a separator.
    std::size_t pending() const { return buffer_.size() - start_; }

private:
    std::string buffer_;
    std::size_t start_ = 0;  // first byte not yet consumed
    std::size_t scanned_ = 0;  // bytes from start_ already known to hold no separator
    std::size_t max_pending_;
};

// Calls on_payload for each payload of one event (the bytes between two separators).
Result<StreamFlow> for_each_payload(std::string_view event, const PayloadHandler& on_payload);

}  // namespace murmo::polish
