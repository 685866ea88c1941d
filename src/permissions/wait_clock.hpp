#pragma once
// The clock the permission waits run on, so tests can pass minutes in an instant.

#include <chrono>
#include <memory>

namespace murmo::permissions {

class WaitClock {
public:
    virtual ~WaitClock() = default;
    virtual std::chrono::steady_clock::time_point now() = 0;
    virtual void sleep(std::chrono::milliseconds duration) = 0;
};

// The monotonic clock and real sleeps.
std::shared_ptr<WaitClock> system_wait_clock();

}  // namespace murmo::permissions
