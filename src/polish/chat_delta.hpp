#pragma once
// chat:delta carries the whole reply so far, so sending one for every piece of a fast stream
// moves bytes that grow with the square of the reply's length: a long reply in small pieces
// floods the chat page and the program's memory. Pieces that come within one display frame
// of the last event are gathered into the next one instead; a piece after a quiet spell
// goes out at once, so a slow stream looks as if nothing were gathered. Every event still
// holds the whole reply so far, events never go backwards, and the last one holds the whole
// reply.

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace murmo::polish {

// The gathering rule alone, with the time handed in: at most one event per interval, the
// first piece and any piece after a quiet spell of an interval at once, held pieces when the
// interval since the last event has passed, or at the end of the reply.
class DeltaGathering {
public:
    using Clock = std::chrono::steady_clock;

    explicit DeltaGathering(Clock::duration interval) : interval_(interval) {}

    // A piece arrived at `now`: the text to send at once (what was held plus this piece), or
    // none while it is held.
    std::optional<std::string> add(std::string_view piece, Clock::time_point now);
    // When the held text is due; none while nothing is held.
    std::optional<Clock::time_point> due() const;
    // The held text, once it is due at `now`.
    std::optional<std::string> take_due(Clock::time_point now);
    // The held text whatever the time: the reply has ended.
    std::optional<std::string> take_held();

private:
    std::string send(Clock::time_point now);

    Clock::duration interval_;
    std::optional<Clock::time_point> last_sent_;
    std::string held_;
    bool holding_ = false;
};

// The chat:delta events of one reply (one round of the chat with tools): collects the reply's
// text and sends it gathered, sending held text from a timer once it is due, so a stream that
// pauses right after a held piece still shows it. finish() sends what is still held; it runs
// on every way out of the stream (end, failure, abort), at the latest when the sender is
// dropped, and nothing is sent after it.
class ChatDeltaSender {
public:
    using Emit = std::function<void(std::string_view accumulated, std::string_view delta)>;

    ChatDeltaSender(Emit emit, std::chrono::milliseconds interval);
    ~ChatDeltaSender();
    ChatDeltaSender(const ChatDeltaSender&) = delete;
    ChatDeltaSender& operator=(const ChatDeltaSender&) = delete;

    // Appends a piece (not empty) to the reply and sends it now or later.
    void append(std::string_view piece);
    void finish();
    // The reply so far.
    std::string text() const;

private:
    struct Shared;
    std::shared_ptr<Shared> shared_;
};

}  // namespace murmo::polish
