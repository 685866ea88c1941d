/*
 * Checks the bounded channel, the task handles and the hand-over of work to the main thread. The
 * tests make threads wait on each other through channels, promises and atomics, and put a time
 * limit on many of those waits so that a hang shows up as a failed check. Short limits prove that
 * something has not happened yet; long ones only bound a wait that should end early.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include "runtime/channel.hpp"
#include "runtime/runtime.hpp"

namespace murmo::runtime {
namespace {

using namespace std::chrono_literals;

TEST(ChannelTest, BoundedSendReceiveAndClose) {
    Channel<int> channel(2);
    EXPECT_TRUE(channel.try_send(1));
    EXPECT_TRUE(channel.try_send(2));
    EXPECT_FALSE(channel.try_send(3));  // full

    int item = 0;
    EXPECT_EQ(channel.recv_for(10ms, item), RecvStatus::Item);
    EXPECT_EQ(item, 1);

    // A blocked sender resumes once there is room.
    auto sender = std::async(std::launch::async, [&] { return channel.send(4) && channel.send(5); });
    // The sender has room for 4 at once, but 5 must wait until 2 has been taken out.
    EXPECT_EQ(channel.recv().value(), 2);
    EXPECT_EQ(channel.recv().value(), 4);
    // Joining the sender before the close makes sure 5 is already queued; a close that came first
    // could make its send fail.
    EXPECT_TRUE(sender.get());

    channel.close();
    EXPECT_FALSE(channel.send(6));
    EXPECT_EQ(channel.recv().value(), 5);  // what was queued is still drained
    EXPECT_EQ(channel.recv(), std::nullopt);
    EXPECT_EQ(channel.recv_for(10ms, item), RecvStatus::Closed);
}

TEST(ChannelTest, ReceiveTimesOut) {
    Channel<int> channel(1);
    int item = 0;
    // An open but empty channel reports Timeout, which a receiver must tell apart from Closed:
    // here it may try again.
    EXPECT_EQ(channel.recv_for(20ms, item), RecvStatus::Timeout);
}

TEST(ChannelTest, CloseWakesABlockedSender) {
    Channel<int> channel(1);
    ASSERT_TRUE(channel.send(1));
    auto sender = std::async(std::launch::async, [&] { return channel.send(2); });
    // Gives the sender time to block. If the close came first, the send would fail too, so the
    // result does not depend on this pause.
    std::this_thread::sleep_for(20ms);
    channel.close();
    EXPECT_FALSE(sender.get());
}

TEST(ChannelTest, TimedSendKeepsTheItemUntilThereIsRoom) {
    Channel<std::string> channel(1);
    std::string first = "first";
    EXPECT_EQ(channel.send_for(first, 10ms), SendStatus::Sent);
    std::string second = "second";
    EXPECT_EQ(channel.send_for(second, 20ms), SendStatus::Timeout);
    EXPECT_EQ(second, "second");  // still the caller's to send again
    EXPECT_EQ(channel.recv().value(), "first");
    EXPECT_EQ(channel.send_for(second, 10ms), SendStatus::Sent);
    // The channel is full as well as closed at this point, and Closed must win, since waiting
    // longer could never help.
    channel.close();
    std::string third = "third";
    EXPECT_EQ(channel.send_for(third, 10ms), SendStatus::Closed);
}

TEST(TaskHandleTest, AwaitsWithALimitAndNeverAbortsOnItsOwn) {
    std::promise<void> release;
    auto released = release.get_future().share();
    std::atomic<bool> saw_abort{false};
    auto handle = spawn_awaitable([released, &saw_abort](std::stop_token token) {
        // The task does not look at its token while it waits, so it runs until the release below
        // and then notes whether anyone asked it to stop.
        released.wait();
        saw_abort = token.stop_requested();
    });
    // Running out of time must leave the task alone; the flag checked at the end would show an
    // abort caused by this call.
    EXPECT_FALSE(handle.wait_for(30ms));
    EXPECT_FALSE(handle.is_finished());
    {
        TaskHandle copy = handle;  // a dropped copy leaves the task alone
    }
    release.set_value();
    EXPECT_TRUE(handle.wait_for(10s));
    EXPECT_TRUE(handle.is_finished());
    EXPECT_FALSE(saw_abort);
    EXPECT_TRUE(TaskHandle{}.wait_for(0ms));  // no task: nothing to wait for
}

TEST(TaskHandleTest, AbortEndsTheTask) {
    auto sleeper = spawn_blocking_awaitable([](std::stop_token token) { sleep_for(token, 60s); });
    sleeper.abort();
    // The limit is far below the 60 s sleep, so this succeeds only if the abort cuts the sleep
    // short.
    EXPECT_TRUE(sleeper.wait_for(10s));
    EXPECT_TRUE(sleeper.is_aborted());
}

TEST(TaskTest, AbortStopsASleepingTask) {
    std::promise<bool> finished;
    auto result = finished.get_future();
    // The sleep returns false when it is interrupted. The body has to run even if the abort comes
    // before it starts, or the promise would stay unset.
    auto handle = spawn_task([&finished](std::stop_token token) { finished.set_value(sleep_for(token, 60s)); });
    handle.abort();
    ASSERT_EQ(result.wait_for(10s), std::future_status::ready);
    EXPECT_FALSE(result.get());
}

TEST(TaskTest, DroppingTheOwnerAbortsTheTask) {
    std::atomic<bool> ran{false};
    {
        OwnedTask owner(call_after(200ms, [&] { ran = true; }));
    }
    // Waits well past the 200 ms delay, so a call that was not cancelled would have set the flag
    // by now.
    std::this_thread::sleep_for(400ms);
    EXPECT_FALSE(ran);
}

TEST(TaskTest, ManyBlockingJobsDoNotStarveEachOther) {
    // Every job waits for all the others: a fixed small pool would deadlock here.
    constexpr int kJobs = 32;
    std::atomic<int> arrived{0};
    std::vector<std::future<void>> done;
    for (int i = 0; i < kJobs; ++i) {
        done.push_back(run_blocking([&arrived] {
            ++arrived;
            while (arrived.load() < kJobs) std::this_thread::sleep_for(1ms);
        }));
    }
    // Checks each job with a limit, so starved jobs appear as a failure.
    for (auto& job : done) ASSERT_EQ(job.wait_for(30s), std::future_status::ready);
}

TEST(MainThreadTest, RunOnMainSyncUsesThePoster) {
    std::thread::id main_id = std::this_thread::get_id();
    Channel<std::function<void()>> queue(16);
    // The test thread plays the main loop: posted jobs land in this queue and are run by hand
    // below.
    set_main_poster([&queue](std::function<void()> job) { queue.send(std::move(job)); });
    mark_main_thread();
    auto worker = std::async(std::launch::async, [] { return run_on_main_sync([] { return std::this_thread::get_id(); }); });
    // The worker is blocked until its job has run here, so asking for the worker's result first
    // would deadlock.
    auto job = queue.recv();
    ASSERT_TRUE(job);
    (*job)();
    EXPECT_EQ(worker.get(), main_id);
    // The poster refers to the local queue and must be removed before that queue is destroyed.
    set_main_poster(nullptr);
}

}  // namespace
}  // namespace murmo::runtime
