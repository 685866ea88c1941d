#pragma once
// A watched value: the sender replaces it, receivers read the latest one or wait for a
// change.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace murmo::runtime {

template <class T>
class Watch {
public:
    explicit Watch(T initial) : value_(std::move(initial)) {}

    void send(T value) {
        {
            std::lock_guard lock(mutex_);
            value_ = std::move(value);
            ++version_;
        }
        changed_.notify_all();
    }

    T borrow() const {
        std::lock_guard lock(mutex_);
        return value_;
    }

    // Waits until the value satisfies the predicate; false on timeout.
    template <class Predicate>
    bool wait_until(Predicate predicate, std::chrono::milliseconds timeout) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, timeout, [&] { return predicate(value_); });
    }

private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    T value_;
    std::uint64_t version_ = 0;
};

// A wake-up call: waiters registered before notify_waiters() are woken; nobody waiting
// means the call is lost.
class Notify {
public:
    void notify_waiters() {
        {
            std::lock_guard lock(mutex_);
            ++generation_;
        }
        woken_.notify_all();
    }

    std::uint64_t generation() const {
        std::lock_guard lock(mutex_);
        return generation_;
    }

    // Waits for a notification after the given generation; false on timeout.
    bool wait_after(std::uint64_t seen, std::chrono::milliseconds timeout) {
        std::unique_lock lock(mutex_);
        return woken_.wait_for(lock, timeout, [&] { return generation_ != seen; });
    }

private:
    mutable std::mutex mutex_;
    std::condition_variable woken_;
    std::uint64_t generation_ = 0;
};

}  // namespace murmo::runtime
