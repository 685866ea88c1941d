/*
 * Runs the background watcher against an in-memory chat list and checks the events it sends to the
 * page. On a poll the watcher lists the chats, takes the newest message of a chat, compares its id
 * with the shared last-seen map in the app state, and announces a difference. The watcher works on
 * another thread, so the fake is guarded by a mutex and the tests wait for counts instead of
 * assuming a poll has finished. Several checks depend on real time, so periods and sleeps are
 * chosen together.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include "feishu/watcher.hpp"
#include "feishu_fixture.hpp"
#include "lib/command_table.hpp"
#include "runtime/runtime.hpp"
#include "state/app_state.hpp"
#include "support/eventually.hpp"
#include "support/headless_app.hpp"

namespace murmo::feishu::watcher {
namespace {

using namespace std::chrono_literals;
using types::ChatInfo;
using types::LarkMessage;

// Everything but the two ids is fixed, so two messages in one chat differ by message id alone.
LarkMessage newest(std::string chat_id, std::string id) {
    return {std::move(id), chat_id, "ou_a", "用户_a", "hi", false, 1, "group", std::nullopt};
}

// Chats and their newest messages as the watcher sees them, changed by the test at will.
class FakeFeishu {
public:
    // The callbacks hold a pointer to this object, so it must outlive the watcher that uses them.
    WatcherOptions options(std::chrono::milliseconds period) {
        WatcherOptions options;
        options.period = period;
        options.list_chats = [this]() -> Result<std::vector<ChatInfo>> {
            std::lock_guard lock(mutex_);
            // Counted and timed before the error check, so failed listings count as polls too.
            ++polls_;
            poll_times_.push_back(std::chrono::steady_clock::now());
            if (listing_error_) return fail(AppError::feishu(*listing_error_));
            std::vector<ChatInfo> chats;
            // A chat without a message is still listed; the id doubles as its name.
            for (const auto& [id, message] : newest_) chats.push_back({id, id, "group", 0});
            return chats;
        };
        options.newest = [this](const std::string& chat_id) -> std::vector<LarkMessage> {
            std::lock_guard lock(mutex_);
            auto found = newest_.find(chat_id);
            // An unknown chat and one without messages both give an empty list.
            if (found == newest_.end() || !found->second) return {};
            return {*found->second};
        };
        return options;
    }
    // Passing no message id keeps the chat in the listing but leaves it empty.
    void set(const std::string& chat_id, std::optional<std::string> message_id) {
        std::lock_guard lock(mutex_);
        newest_[chat_id] = message_id ? std::optional(newest(chat_id, *message_id)) : std::nullopt;
    }
    void fail_listing(std::optional<std::string> text) {
        std::lock_guard lock(mutex_);
        listing_error_ = std::move(text);
    }
    int polls() {
        std::lock_guard lock(mutex_);
        return polls_;
    }
    std::vector<std::chrono::steady_clock::time_point> poll_times() {
        std::lock_guard lock(mutex_);
        return poll_times_;
    }

private:
    // Guards all the members below, which the watcher's callbacks and the test's own calls both
    // touch.
    std::mutex mutex_;
    std::map<std::string, std::optional<LarkMessage>> newest_;
    std::optional<std::string> listing_error_;
    int polls_ = 0;
    std::vector<std::chrono::steady_clock::time_point> poll_times_;
};

class WatcherTest : public ::testing::Test {
protected:
    // Runs before the members are destroyed. Without it a poll still in progress could call into a
    // fake that is gone.
    void TearDown() override {
        stop_watcher(*state);
        runtime::wait_idle();
    }

    std::vector<std::string> events(const std::string& name) {
        std::vector<std::string> texts;
        for (const auto& event : harness.backend().events()) {
            if (event.event == name) texts.push_back(event.payload_text);
        }
        return texts;
    }
    // Waits (bounded) until the fake has seen `count` polls.
    bool wait_for_polls(int count) {
        return test::eventually([&] { return feishu.polls() >= count; }, 10s, 20ms);
    }
    // The poll's events go out after its listing: waits (bounded) until `count` of them came.
    std::vector<std::string> wait_for_events(const std::string& name, std::size_t count) {
        std::vector<std::string> seen;
        // Reads the events afresh on each try, so after a timeout the caller gets what did arrive
        // and checks the size itself.
        test::eventually([&] { return (seen = events(name)).size() >= count; }, 10s, 20ms);
        return seen;
    }

    test::HeadlessApp harness;
    test::TempDir data;
    std::shared_ptr<state::AppState> state = state::AppState::create(config::AppConfig::defaults(), data.path());
    FakeFeishu feishu;
};

TEST_F(WatcherTest, AnnouncesEachChatWhoseNewestMessageChanged) {
    // Three situations at once: oc_1 is new, oc_2 will match the last-seen map, and oc_empty has
    // nothing to announce. One event is therefore expected from the first poll.
    feishu.set("oc_1", "m1");
    feishu.set("oc_2", "m2");
    feishu.set("oc_empty", std::nullopt);
    // Recorded by an earlier fetch of the chat: not news.
    state->feishu_last_seen->lock()->insert_or_assign("oc_2", std::pair(std::string("m2"), std::int64_t{1}));

    start_watcher(harness.app(), *state, feishu.options(1000ms));
    std::this_thread::sleep_for(500ms);
    EXPECT_EQ(feishu.polls(), 0) << "no poll before the first period has passed";
    ASSERT_TRUE(wait_for_polls(1));
    auto announced = wait_for_events("feishu:new-message", 1);
    ASSERT_EQ(announced.size(), 1u);
    EXPECT_EQ(announced[0],
              R"({"messageId":"m1","chatId":"oc_1","senderId":"ou_a","senderName":"用户_a","content":"hi",)"
              R"("isMarkdown":false,"timestamp":1,"chatType":"group","needsReply":null})");

    feishu.set("oc_2", "m3");
    // The count is read after the change, so the poll waited for lists the chats with m3 already
    // in place.
    ASSERT_TRUE(wait_for_polls(feishu.polls() + 1));
    announced = wait_for_events("feishu:new-message", 2);
    ASSERT_EQ(announced.size(), 2u) << "oc_1 unchanged is not announced again";
    EXPECT_NE(announced[1].find(R"("messageId":"m3")"), std::string::npos);
    // The announced id replaces m2 in the shared map, so later polls compare against m3.
    EXPECT_EQ(state->feishu_last_seen->copy().at("oc_2").first, "m3");
}

TEST_F(WatcherTest, ListingErrorsGoToThePageAndPollingGoesOn) {
    feishu.fail_listing("lark-cli not found");
    start_watcher(harness.app(), *state, feishu.options(100ms));
    ASSERT_TRUE(wait_for_polls(2));
    auto errors = wait_for_events("feishu:watcher-error", 2);
    // At least two, since polling continues every 100 ms and more errors may have come in by now.
    ASSERT_GE(errors.size(), 2u);
    // The payload is a JSON string, hence the quotes inside the expected text.
    EXPECT_EQ(errors[0], R"("Feishu error: lark-cli not found")");
    EXPECT_TRUE(events("feishu:new-message").empty());
}

TEST_F(WatcherTest, OneWatcherAtATimeAndAStoppedOneCanStartAgain) {
    feishu.set("oc_1", "m1");
    start_watcher(harness.app(), *state, feishu.options(1000ms));
    start_watcher(harness.app(), *state, feishu.options(1000ms));
    ASSERT_TRUE(wait_for_polls(1));
    // Long enough for a poll from a second watcher, started at nearly the same moment, to show up
    // in the count.
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(feishu.polls(), 1) << "the second start changed nothing";

    stop_watcher(*state);
    stop_watcher(*state);  // nothing running: nothing happens
    const int polls = feishu.polls();
    std::this_thread::sleep_for(500ms);
    EXPECT_EQ(feishu.polls(), polls);

    start_watcher(harness.app(), *state, feishu.options(1000ms));
    // The first watcher polled at about 1000 ms and this sleep runs from about 1800 to 2300 ms. A
    // schedule carried over from it would have polled near 2000 ms and changed the count.
    std::this_thread::sleep_for(500ms);
    EXPECT_EQ(feishu.polls(), polls) << "a new watcher waits a whole period again";
    ASSERT_TRUE(wait_for_polls(polls + 1));
}

TEST_F(WatcherTest, TicksMissedDuringALongPollFireBackToBack) {
    auto options = feishu.options(300ms);
    // Keeps the original callback so the wrapper can still count and time the poll before adding
    // its delay.
    auto list = options.list_chats;
    std::atomic<int> calls = 0;
    options.list_chats = [&, list]() {
        auto result = list();
        // The sleep comes after the listing has returned, so the recorded time is the start of the
        // poll and the fake's mutex is free meanwhile.
        if (calls++ == 0) std::this_thread::sleep_for(1000ms);  // the first poll overruns three ticks
        return result;
    };
    // Taken before the watcher starts, so the tick due at 1500 ms cannot come sooner than that
    // after this point.
    const auto start = std::chrono::steady_clock::now();
    start_watcher(harness.app(), *state, options);
    // Index 0 is the slow poll, 1 to 3 are the missed ticks, and 4 is the first one back on
    // schedule.
    ASSERT_TRUE(wait_for_polls(5));
    stop_watcher(*state);
    auto times = feishu.poll_times();
    // Ticks are due at 300, 600, ..., 1500 ms after the watcher starts. The three that fell
    // due during the first poll (which ends at about 1300 ms) run at once, back to back rather
    // than a period apart, however late the first poll began; the one at 1500 ms still waits
    // for its time.
    EXPECT_GE(times[1] - times[0], 1000ms) << "the first poll overran";
    // At the normal pace these two polls would be 600 ms apart.
    EXPECT_LT(times[3] - times[1], 300ms) << "the missed ticks did not run back to back";
    EXPECT_GE(times[4] - start, 1500ms);
}

TEST(WatcherCommandsTest, StartAndStopAnswerNull) {
    test::HeadlessApp harness;
    test::TempDir data;
    auto state = state::AppState::create(config::AppConfig::defaults(), data.path());
    lib::register_commands(harness.app());
    // The state has to be registered with the app before the calls below, because the commands
    // work on this same object.
    harness.app().states().manage(state);
    // Stopping with nothing running is a normal call and answers null as well.
    EXPECT_EQ(harness.call("feishu_stop_watcher"), Json(nullptr));
    EXPECT_EQ(harness.call("feishu_start_watcher"), Json(nullptr));
    // The slot in the app state holds a value while a watcher is running and is emptied by the
    // stop command.
    EXPECT_TRUE(state->feishu_watcher->copy().has_value());
    EXPECT_EQ(harness.call("feishu_stop_watcher"), Json(nullptr));
    EXPECT_FALSE(state->feishu_watcher->copy().has_value());
    // Waits for background work before the local state and app go out of scope, as the fixture's
    // TearDown does for the other tests.
    runtime::wait_idle();
}

}  // namespace
}  // namespace murmo::feishu::watcher
