/*
 * Checks the gate that recording and text injection pass through, on a fake platform and in
 * virtual time. Each sleep of the gate moves the clock and then calls the test back, which can
 * answer the pending request or change the setting at a chosen moment. The elapsed time then shows
 * how long the gate waited, and the captured stderr shows what it logged.
 */
#include <gtest/gtest.h>

#include "permissions/permission_gate.hpp"
#include "platform/permissions/fake_permissions.hpp"

namespace murmo::permissions {
namespace {

using namespace std::chrono_literals;
using platform::permissions::FakePermissionPlatform;

// Virtual time: every sleep advances it at once and may let the test act at that moment.
class FakeClock : public WaitClock {
public:
    std::chrono::steady_clock::time_point now() override { return start_ + elapsed; }
    // The time moves before the callback runs, so the callback sees the moment at which the sleep
    // ends, and whatever it changes is there for the gate's next look.
    void sleep(std::chrono::milliseconds duration) override {
        elapsed += duration;
        if (on_sleep) on_sleep(elapsed);
    }
    // Tests set this back to zero between two calls of the gate, so that the moments in on_sleep
    // count from the start of the new wait.
    std::chrono::milliseconds elapsed{0};
    std::function<void(std::chrono::milliseconds)> on_sleep;

private:
    std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
};

class PermissionGateTest : public ::testing::Test {
protected:
    std::shared_ptr<FakePermissionPlatform> platform = std::make_shared<FakePermissionPlatform>();
    std::shared_ptr<FakeClock> clock = std::make_shared<FakeClock>();
    PermissionGate gate{platform, clock};

    // The capture covers the whole call, including log lines written while the platform answers.
    // It must end before the next one starts, as GoogleTest allows one stderr capture at a time.
    std::expected<void, std::string> ensure_capturing_log(std::string& log) {
        ::testing::internal::CaptureStderr();
        auto result = gate.ensure_microphone_for_recording();
        log = ::testing::internal::GetCapturedStderr();
        return result;
    }
};

// Goes on one character after each match, so overlapping matches count too: "aa" is found twice in
// "aaa".
int count(const std::string& text, const std::string& part) {
    int n = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

TEST(MicrophoneStatusTest, MapsThePlatformValues) {
    struct Case {
        std::optional<std::int32_t> value;
        MicrophoneStatus expected;
        bool warns;
    };
    // No value counts as 0. Numbers outside 0 to 3 on either side, here 7 and -1, become
    // Restricted and are logged.
    for (const auto& c : std::vector<Case>{{std::nullopt, MicrophoneStatus::NotDetermined, false},
                                           {0, MicrophoneStatus::NotDetermined, false},
                                           {1, MicrophoneStatus::Restricted, false},
                                           {2, MicrophoneStatus::Denied, false},
                                           {3, MicrophoneStatus::Authorized, false},
                                           {7, MicrophoneStatus::Restricted, true},
                                           {-1, MicrophoneStatus::Restricted, true}}) {
        ::testing::internal::CaptureStderr();
        // The -99 only marks the missing value in a failure message.
        EXPECT_EQ(to_microphone_status(c.value), c.expected) << c.value.value_or(-99);
        std::string log = ::testing::internal::GetCapturedStderr();
        // The value can be read here because the case without one does not warn.
        if (c.warns) {
            EXPECT_NE(log.find(" WARN murmo_lib::permissions: Unknown microphone authorization status: " +
                               std::to_string(*c.value) + "\n"),
                      std::string::npos)
                << log;
        } else {
            EXPECT_EQ(log, "");
        }
    }
}

TEST_F(PermissionGateTest, KnownAnswersNeedNoRequest) {
    struct Case {
        std::int32_t value;
        std::expected<void, std::string> expected;
    };
    for (const auto& c : std::vector<Case>{{3, {}},
                                           {2, std::unexpected("microphone permission denied")},
                                           {1, std::unexpected("microphone permission restricted")},
                                           {7, std::unexpected("microphone permission restricted")}}) {
        platform->set_microphone_authorization(c.value);
        EXPECT_EQ(gate.ensure_microphone_for_recording(), c.expected) << c.value;
    }
    // The status alone settled all four cases: nothing was asked and no time passed.
    EXPECT_EQ(platform->microphone_requests(), 0);
    EXPECT_EQ(clock->elapsed, 0ms);
}

TEST_F(PermissionGateTest, AGrantEndsTheWaitAfterAShortPause) {
    platform->set_microphone_authorization(0);
    // The test for equality works only if the gate's sleeps add up to exactly 5 s at some point.
    clock->on_sleep = [&](auto elapsed) {
        if (elapsed == 5s) platform->answer_pending(true);
    };
    std::string log;
    EXPECT_EQ(ensure_capturing_log(log), (std::expected<void, std::string>{}));
    EXPECT_EQ(platform->microphone_requests(), 1);
    EXPECT_EQ(clock->elapsed, 5s + 200ms) << "seen at the next poll, then the 200 ms pause";
    EXPECT_EQ(count(log, " INFO murmo_lib::permissions: Microphone permission: granted\n"), 2)
        << "once from the answer, once from the waiter";
}

TEST_F(PermissionGateTest, ARefusalFailsAtOnce) {
    platform->set_microphone_authorization(0);
    clock->on_sleep = [&](auto elapsed) {
        if (elapsed == 1s) platform->answer_pending(false);
    };
    std::string log;
    EXPECT_EQ(ensure_capturing_log(log), std::unexpected("microphone permission denied"));
    // Exactly 1 s: the short pause that follows a grant is left out after a refusal.
    EXPECT_EQ(clock->elapsed, 1s);
    EXPECT_EQ(count(log, " WARN murmo_lib::permissions: Microphone permission: user denied\n"), 2);
}

TEST_F(PermissionGateTest, SilenceTimesOutAfterTwoMinutesUnlessTheSettingChanged) {
    platform->set_microphone_authorization(0);
    // Nobody answers, so the request stays open for the full limit of 120 s.
    EXPECT_EQ(gate.ensure_microphone_for_recording(), std::unexpected("microphone permission prompt timed out"));
    EXPECT_EQ(clock->elapsed, 120s);

    // Allowed in the system settings meanwhile: success on the final read, without the pause.
    clock->elapsed = 0ms;
    // A changed setting is not an answer to the request: the change at 60 s goes unseen until the
    // wait is over at 120 s.
    clock->on_sleep = [&](auto elapsed) {
        if (elapsed == 60s) platform->set_microphone_authorization(3);
    };
    EXPECT_EQ(gate.ensure_microphone_for_recording(), (std::expected<void, std::string>{}));
    EXPECT_EQ(clock->elapsed, 120s);

    clock->elapsed = 0ms;
    clock->on_sleep = [&](auto elapsed) {
        if (elapsed == 60s) platform->set_microphone_authorization(2);
    };
    // The step before left the status at 3, which would let the gate succeed without asking; back
    // at 0, it has to wait again.
    platform->set_microphone_authorization(0);
    // The final read finds 2, so the error names the refusal rather than the timeout.
    EXPECT_EQ(gate.ensure_microphone_for_recording(), std::unexpected("microphone permission denied"));
}

TEST_F(PermissionGateTest, AnEarlierAnswerDoesNotCountForANewRequest) {
    platform->set_microphone_authorization(0);
    // The refusal comes within the request itself, and the status stays 0, so the next call asks
    // again.
    platform->set_immediate_answer(false);
    EXPECT_EQ(gate.ensure_microphone_for_recording(), std::unexpected("microphone permission denied"));
    platform->set_immediate_answer(std::nullopt);
    // A refusal kept from the first request would give "denied" here; the timeout shows that the
    // second request waited for its own answer.
    EXPECT_EQ(gate.ensure_microphone_for_recording(), std::unexpected("microphone permission prompt timed out"));
}

TEST_F(PermissionGateTest, AccessibilityPromptIsShownOncePerGate) {
    platform->set_accessibility_trusted(false);
    std::vector<std::string> logs;
    for (int i = 0; i < 3; ++i) {
        ::testing::internal::CaptureStderr();
        gate.ensure_accessibility_for_injection();
        logs.push_back(::testing::internal::GetCapturedStderr());
    }
    EXPECT_EQ(platform->accessibility_prompts(), 1);
    EXPECT_NE(logs[0].find(" INFO murmo_lib::permissions: Accessibility permission: not trusted \u2014 triggering "
                           "system prompt\n"),
              std::string::npos)
        << logs[0];
    // The later calls still find no trust, but only note that the prompt was already requested.
    for (int i = 1; i < 3; ++i) {
        EXPECT_NE(logs[i].find("DEBUG murmo_lib::permissions: Accessibility prompt already requested this session\n"),
                  std::string::npos)
            << logs[i];
        EXPECT_EQ(logs[i].find("triggering"), std::string::npos);
    }

    // Trust is read again at each call, so a grant made after the prompt is noticed by the same
    // gate, without a second prompt.
    platform->set_accessibility_trusted(true);
    ::testing::internal::CaptureStderr();
    gate.ensure_accessibility_for_injection();
    EXPECT_NE(::testing::internal::GetCapturedStderr().find(" INFO murmo_lib::permissions: Accessibility permission: trusted\n"),
              std::string::npos);
    EXPECT_EQ(platform->accessibility_prompts(), 1);
}

}  // namespace
}  // namespace murmo::permissions
