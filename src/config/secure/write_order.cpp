/*
 * Hands out rising turn numbers and lets one number through at a time. A turn waits until
 * `serving` equals its own number; ending it moves `serving` on and wakes the waiters. The whole
 * process shares one queue, and its mutex guards the counters.
 */
#include "config/secure/write_order.hpp"

#include <condition_variable>
#include <mutex>
#include <set>

namespace murmo::config::secure {

namespace {

struct Queue {
    std::mutex mutex;
    std::condition_variable changed;
    std::uint64_t last_taken = 0;
    std::uint64_t serving = 1;         // the oldest turn not over yet
    std::set<std::uint64_t> over_early;  // later turns that ended before `serving`
};

Queue& queue() {
    static Queue all;
    return all;
}

}  // namespace

WriteTurn WriteTurn::take() {
    auto& all = queue();
    std::lock_guard lock(all.mutex);
    return WriteTurn(++all.last_taken);
}

WriteTurn& WriteTurn::operator=(WriteTurn&& other) noexcept {
    if (this != &other) {
        // The turn held so far ends first: if its number were merely overwritten, the queue would
        // stop there.
        finish();
        number_ = std::exchange(other.number_, 0);
    }
    return *this;
}

VoidResult WriteTurn::wait() const {
    if (number_ == 0) return {};
    auto& all = queue();
    std::unique_lock lock(all.mutex);
    if (all.changed.wait_for(lock, kLongestWait, [&] { return all.serving == number_; })) return {};
    return fail(AppError::config("Keychain error: earlier keychain requests are still waiting for an answer"));
}

void WriteTurn::finish() {
    const auto number = std::exchange(number_, 0);
    if (number == 0) return;
    auto& all = queue();
    {
        std::lock_guard lock(all.mutex);
        // While 1 is served, 2 and 3 may end early and are only noted; when 1 ends, `serving`
        // passes both and stops at 4.
        if (number != all.serving) {
            all.over_early.insert(number);
            return;
        }
        ++all.serving;
        while (all.over_early.erase(all.serving) > 0) ++all.serving;
    }
    all.changed.notify_all();
}

}  // namespace murmo::config::secure
