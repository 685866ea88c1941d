/*
 * Checks that a repeating timer keeps running, does not count as work for the idle wait, and stops
 * after an abort.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "runtime/timer.hpp"

namespace murmo::runtime {
namespace {

using namespace std::chrono_literals;

TEST(TimerTest, RepeatsUntilAbortedWithoutHoldingThePools) {
    std::atomic<int> runs{0};
    auto handle = run_every(20ms, [&] { ++runs; });
    // Waiting for idle pools returns although the timer keeps going.
    for (int i = 0; i < 100 && runs < 3; ++i) {
        std::this_thread::sleep_for(10ms);
        wait_idle();
    }
    EXPECT_GE(runs.load(), 3);
    handle.abort();
    // Lets a run already under way finish before counting; the next pause then spans five periods
    // of 20 ms.
    std::this_thread::sleep_for(50ms);
    int after_abort = runs.load();
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(runs.load(), after_abort);
}

}  // namespace
}  // namespace murmo::runtime
