/*
 * Keeps repeating jobs in a map ordered by due time. One thread sleeps until the earliest entry is
 * due, takes it out and spawns its run; that run puts the entry back after the job returns, so
 * runs of one job do not overlap. mutex_ guards the map, and changed_ wakes the thread when an
 * entry is added.
 */
#include "runtime/timer.hpp"

#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "runtime/never_destroyed.hpp"

namespace murmo::runtime {

namespace {

using Clock = std::chrono::steady_clock;

struct Repeating {
    std::chrono::milliseconds period;
    std::function<void()> job;
    std::stop_token token;
};

class TimerThread {
public:
    // Never destroyed, like the pools: its thread lives as long as the process.
    TimerThread() : thread_([this] { loop(); }) {}

    void schedule(Clock::time_point due, std::shared_ptr<Repeating> entry) {
        std::lock_guard lock(mutex_);
        due_.emplace(due, std::move(entry));
        changed_.notify_one();
    }

private:
    void loop() {
        std::unique_lock lock(mutex_);
        while (true) {
            if (due_.empty()) {
                changed_.wait(lock);
                continue;
            }
            auto next = due_.begin()->first;
            if (Clock::now() < next) {
                // An entry added meanwhile ends this wait early, so the loop starts over and looks
                // at the first entry again, which may now be an earlier one.
                changed_.wait_until(lock, next);
                continue;
            }
            auto entry = due_.begin()->second;
            due_.erase(due_.begin());
            // The token is asked again inside the spawned run, because an abort can come between
            // the two.
            if (entry->token.stop_requested()) continue;
            spawn([this, entry] {
                if (entry->token.stop_requested()) return;
                entry->job();
                schedule(Clock::now() + entry->period, entry);
            });
        }
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    std::multimap<Clock::time_point, std::shared_ptr<Repeating>> due_;
    // Declared last: the constructor starts loop() at once, and loop() uses the members above.
    std::thread thread_;
};

TimerThread& timer_thread() {
    static NeverDestroyed<TimerThread> timer;
    return timer.get();
}

}  // namespace

AbortHandle run_every(std::chrono::milliseconds period, std::function<void()> job) {
    AbortHandle handle{std::stop_source{}};
    auto entry = std::make_shared<Repeating>(Repeating{period, std::move(job), handle.token()});
    timer_thread().schedule(Clock::now() + period, std::move(entry));
    return handle;
}

}  // namespace murmo::runtime
