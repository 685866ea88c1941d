#pragma once
// A value behind its own lock: one lock per shared slot, taken briefly, copied out of.

#include <mutex>
#include <utility>

namespace murmo::runtime {

template <class T>
class Locked {
public:
    class Guard {
    public:
        Guard(std::mutex& mutex, T& value) : lock_(mutex), value_(value) {}
        T& operator*() { return value_; }
        T* operator->() { return &value_; }

    private:
        std::unique_lock<std::mutex> lock_;
        T& value_;
    };

    Locked() = default;
    explicit Locked(T value) : value_(std::move(value)) {}

    Guard lock() { return Guard(mutex_, value_); }

    T copy() {
        std::lock_guard lock(mutex_);
        return value_;
    }

    void set(T value) {
        std::lock_guard lock(mutex_);
        value_ = std::move(value);
    }

private:
    std::mutex mutex_;
    T value_{};
};

}  // namespace murmo::runtime
