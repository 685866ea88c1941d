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
    EXPECT_EQ(channel.recv().value(), 2);
    EXPECT_EQ(channel.recv().value(), 4);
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
    EXPECT_EQ(channel.recv_for(20ms, item), RecvStatus::Timeout);
}

TEST(ChannelTest, CloseWakesABlockedSender) {
    Channel<int> channel(1);
    ASSERT_TRUE(channel.send(1));
    auto sender = std::async(std::launch::async, [&] { return channel.send(2); });
    std::this_thread::sleep_for(20ms);
    channel.close();
    EXPECT_FALSE(sender.get());
}

TEST(TaskTest, AbortStopsASleepingTask) {
    std::promise<bool> finished;
    auto result = finished.get_future();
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
    for (auto& job : done) ASSERT_EQ(job.wait_for(30s), std::future_status::ready);
}

TEST(MainThreadTest, RunOnMainSyncUsesThePoster) {
    std::thread::id main_id = std::this_thread::get_id();
    Channel<std::function<void()>> queue(16);
    set_main_poster([&queue](std::function<void()> job) { queue.send(std::move(job)); });
    mark_main_thread();
    auto worker = std::async(std::launch::async, [] { return run_on_main_sync([] { return std::this_thread::get_id(); }); });
    auto job = queue.recv();
    ASSERT_TRUE(job);
    (*job)();
    EXPECT_EQ(worker.get(), main_id);
    set_main_poster(nullptr);
}

}  // namespace
}  // namespace murmo::runtime
