#pragma once
// Waiting in tests for what another thread or process does: poll, never longer than a bound.

#include <chrono>
#include <functional>
#include <thread>

namespace murmo::test {

// Polls `condition` every `step` until it holds or `limit` has passed; the condition's last
// answer.
inline bool eventually(const std::function<bool()>& condition,
                       std::chrono::milliseconds limit = std::chrono::seconds(20),
                       std::chrono::milliseconds step = std::chrono::milliseconds(50)) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline) return condition();
        std::this_thread::sleep_for(step);
    }
    return true;
}

}  // namespace murmo::test
