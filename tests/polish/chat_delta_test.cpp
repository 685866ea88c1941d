#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "polish/chat_delta.hpp"
#include "support/eventually.hpp"

namespace murmo::polish {
namespace {

using namespace std::chrono_literals;
using Clock = DeltaGathering::Clock;

TEST(DeltaGatheringTest, PiecesWithinAnIntervalOfTheLastEventAreGathered) {
    enum class Step { Add, TakeDue, TakeHeld };
    struct Case {
        Step step;
        std::string piece;  // for Add
        int at_ms;
        std::optional<std::string> sent;
    };
    // Interval 20 ms; the times are those of arrival (Add) or of the check.
    const std::vector<Case> script = {
        {Step::TakeHeld, "", 0, std::nullopt},  // nothing yet
        {Step::Add, "a", 0, "a"},               // the first piece at once
        {Step::Add, "b", 5, std::nullopt},
        {Step::Add, "c", 10, std::nullopt},
        {Step::TakeDue, "", 19, std::nullopt},  // not yet due
        {Step::TakeDue, "", 20, "bc"},          // due one interval after the last event
        {Step::Add, "d", 25, std::nullopt},     // held: only 5 ms since the last event
        {Step::Add, "e", 40, "de"},             // an interval has passed: at once, with what was held
        {Step::TakeDue, "", 100, std::nullopt}, // nothing held, nothing due
        {Step::Add, "f", 500, "f"},             // after a quiet spell: at once
        {Step::Add, "g", 501, std::nullopt},
        {Step::TakeHeld, "", 502, "g"},         // the end of the reply: whatever the time
        {Step::TakeHeld, "", 503, std::nullopt},
    };
    DeltaGathering gathering(20ms);
    const auto start = Clock::time_point{} + 1h;
    for (std::size_t i = 0; i < script.size(); ++i) {
        const auto& c = script[i];
        const auto now = start + std::chrono::milliseconds(c.at_ms);
        std::optional<std::string> sent;
        switch (c.step) {
            case Step::Add: sent = gathering.add(c.piece, now); break;
            case Step::TakeDue: sent = gathering.take_due(now); break;
            case Step::TakeHeld: sent = gathering.take_held(); break;
        }
        EXPECT_EQ(sent, c.sent) << "step " << i << " at " << c.at_ms << " ms";
        if (c.step == Step::Add && !c.sent) {
            EXPECT_TRUE(gathering.due().has_value()) << "step " << i;
        }
    }
    EXPECT_FALSE(gathering.due());
}

class ChatDeltaSenderTest : public ::testing::Test {
protected:
    ChatDeltaSender::Emit recorder() {
        return [this](std::string_view accumulated, std::string_view delta) {
            std::lock_guard lock(mutex);
            sent.emplace_back(accumulated, delta);
        };
    }
    std::vector<std::pair<std::string, std::string>> events() {
        std::lock_guard lock(mutex);
        return sent;
    }

    std::mutex mutex;
    std::vector<std::pair<std::string, std::string>> sent;
};

TEST_F(ChatDeltaSenderTest, AHeldPieceIsShownWhenTheStreamPausesWithoutWaitingForTheEnd) {
    ChatDeltaSender sender(recorder(), 50ms);
    sender.append("Hel");
    sender.append("lo");  // within the interval: held, and nothing else comes for now
    ASSERT_TRUE(test::eventually([&] { return events().size() == 2; }, 10s));
    EXPECT_EQ(events(), (std::vector<std::pair<std::string, std::string>>{{"Hel", "Hel"}, {"Hello", "lo"}}));

    sender.finish();  // nothing was held any more
    EXPECT_EQ(events().size(), 2u);
    EXPECT_EQ(sender.text(), "Hello");
}

TEST_F(ChatDeltaSenderTest, TheEndSendsWhatIsHeldAndNothingComesAfterIt) {
    {
        ChatDeltaSender sender(recorder(), 200ms);
        sender.append("a");
        sender.append("b");
        sender.append("c");
        sender.finish();
        EXPECT_EQ(sender.text(), "abc");
        sender.append("late");  // after the end: neither shown nor kept
        EXPECT_EQ(sender.text(), "abc");
    }
    {
        // Dropped without finish (a way out that forgot it): still shown.
        ChatDeltaSender sender(recorder(), 200ms);
        sender.append("x");
        sender.append("y");
    }
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"a", "a"}, {"abc", "bc"}, {"x", "x"}, {"xy", "y"}};
    EXPECT_EQ(events(), expected);
    // The timers of the held pieces were due by now; neither sends again.
    std::this_thread::sleep_for(400ms);
    EXPECT_EQ(events(), expected);
}

}  // namespace
}  // namespace murmo::polish
