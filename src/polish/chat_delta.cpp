#include "polish/chat_delta.hpp"

#include <mutex>
#include <utility>

#include "runtime/runtime.hpp"

namespace murmo::polish {

std::string DeltaGathering::send(Clock::time_point now) {
    last_sent_ = now;
    holding_ = false;
    return std::exchange(held_, {});
}

std::optional<std::string> DeltaGathering::add(std::string_view piece, Clock::time_point now) {
    held_ += piece;
    holding_ = true;
    if (!last_sent_ || now - *last_sent_ >= interval_) return send(now);
    return std::nullopt;
}

std::optional<DeltaGathering::Clock::time_point> DeltaGathering::due() const {
    if (!holding_) return std::nullopt;
    return *last_sent_ + interval_;
}

std::optional<std::string> DeltaGathering::take_due(Clock::time_point now) {
    auto when = due();
    if (!when || now < *when) return std::nullopt;
    return send(now);
}

std::optional<std::string> DeltaGathering::take_held() {
    if (!holding_) return std::nullopt;
    holding_ = false;
    return std::exchange(held_, {});
}

// What the sender and its timer share. The timer holds it weakly: once the sender is gone,
// a late timer finds nothing to do.
struct ChatDeltaSender::Shared : std::enable_shared_from_this<Shared> {
    Shared(Emit emit_events, std::chrono::milliseconds interval) : emit(std::move(emit_events)), gathering(interval) {}

    void append(std::string_view piece) {
        std::lock_guard lock(mutex);
        if (finished) return;
        text += piece;
        if (auto delta = gathering.add(piece, DeltaGathering::Clock::now())) {
            emit(text, *delta);
            return;
        }
        set_timer_locked();
    }

    // Sends the held text when it is due, or sets the timer again for when it will be (a
    // timer set before a later piece went out at once comes early).
    void on_timer() {
        std::lock_guard lock(mutex);
        timer_set = false;
        if (finished) return;
        if (auto delta = gathering.take_due(DeltaGathering::Clock::now())) {
            emit(text, *delta);
            return;
        }
        set_timer_locked();
    }

    void set_timer_locked() {
        auto when = gathering.due();
        if (!when || timer_set) return;
        timer_set = true;
        auto wait = std::chrono::ceil<std::chrono::milliseconds>(*when - DeltaGathering::Clock::now());
        timer = runtime::call_after(std::max(wait, std::chrono::milliseconds(0)), [self = weak_from_this()] {
            if (auto shared = self.lock()) shared->on_timer();
        });
    }

    void finish() {
        std::lock_guard lock(mutex);
        if (finished) return;
        finished = true;
        timer.abort();
        if (auto delta = gathering.take_held()) emit(text, *delta);
    }

    // Held while an event is built and handed over, so events leave in the order of the text.
    mutable std::mutex mutex;
    Emit emit;
    DeltaGathering gathering;
    std::string text;
    bool finished = false;
    bool timer_set = false;
    runtime::AbortHandle timer;
};

ChatDeltaSender::ChatDeltaSender(Emit emit, std::chrono::milliseconds interval)
    : shared_(std::make_shared<Shared>(std::move(emit), interval)) {}

ChatDeltaSender::~ChatDeltaSender() { shared_->finish(); }

void ChatDeltaSender::append(std::string_view piece) { shared_->append(piece); }

void ChatDeltaSender::finish() { shared_->finish(); }

std::string ChatDeltaSender::text() const {
    std::lock_guard lock(shared_->mutex);
    return shared_->text;
}

}  // namespace murmo::polish
