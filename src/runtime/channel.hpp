#pragma once
// A bounded channel between threads: blocking send, send and receive with a timeout,
// try-send, close.
// Once closed, sends fail and receivers drain what is left, then see the end.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>

namespace murmo::runtime {

enum class RecvStatus { Item, Timeout, Closed };
enum class SendStatus { Sent, Timeout, Closed };

template <class T>
class Channel {
public:
    explicit Channel(std::size_t capacity) : capacity_(capacity == 0 ? 1 : capacity) {}

    // Waits for room; false when the channel is closed.
    bool send(T item) {
        std::unique_lock lock(mutex_);
        not_full_.wait(lock, [&] { return closed_ || items_.size() < capacity_; });
        if (closed_) return false;
        items_.push_back(std::move(item));
        not_empty_.notify_one();
        return true;
    }

    // Waits at most the timeout for room. The item is moved in only when it was sent, so a
    // caller that timed out can check its own stop condition and try again with it.
    SendStatus send_for(T& item, std::chrono::milliseconds timeout) {
        std::unique_lock lock(mutex_);
        if (!not_full_.wait_for(lock, timeout, [&] { return closed_ || items_.size() < capacity_; })) {
            return SendStatus::Timeout;
        }
        if (closed_) return SendStatus::Closed;
        items_.push_back(std::move(item));
        not_empty_.notify_one();
        return SendStatus::Sent;
    }

    // False when the channel is full or closed; the item is dropped then.
    bool try_send(T item) {
        std::lock_guard lock(mutex_);
        if (closed_ || items_.size() >= capacity_) return false;
        items_.push_back(std::move(item));
        not_empty_.notify_one();
        return true;
    }

    RecvStatus recv_for(std::chrono::milliseconds timeout, T& out) {
        std::unique_lock lock(mutex_);
        if (!not_empty_.wait_for(lock, timeout, [&] { return closed_ || !items_.empty(); })) {
            return RecvStatus::Timeout;
        }
        return take(out);
    }

    // Waits for an item; nullopt once closed and drained.
    std::optional<T> recv() {
        std::unique_lock lock(mutex_);
        not_empty_.wait(lock, [&] { return closed_ || !items_.empty(); });
        T out;
        if (take(out) == RecvStatus::Item) return out;
        return std::nullopt;
    }

    std::optional<T> try_recv() {
        std::lock_guard lock(mutex_);
        T out;
        if (!items_.empty() && take(out) == RecvStatus::Item) return out;
        return std::nullopt;
    }

    void close() {
        std::lock_guard lock(mutex_);
        closed_ = true;
        not_empty_.notify_all();
        not_full_.notify_all();
    }

    bool is_closed() const {
        std::lock_guard lock(mutex_);
        return closed_;
    }

    std::size_t size() const {
        std::lock_guard lock(mutex_);
        return items_.size();
    }

private:
    RecvStatus take(T& out) {
        if (items_.empty()) return RecvStatus::Closed;
        out = std::move(items_.front());
        items_.pop_front();
        not_full_.notify_one();
        return RecvStatus::Item;
    }

    const std::size_t capacity_;
    mutable std::mutex mutex_;
    std::condition_variable not_empty_;
    std::condition_variable not_full_;
    std::deque<T> items_;
    bool closed_ = false;
};

}  // namespace murmo::runtime
