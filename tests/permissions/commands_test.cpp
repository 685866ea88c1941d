/*
 * Calls the two permission commands by name through a headless app's router and compares their
 * replies, the app:status events and what the fakes recorded. The fixture registers the handlers
 * itself, over a gate with a fake platform, a clock that never really waits and a fake settings
 * opener. A test sets up the fakes first, then calls, then looks at the results.
 */
#include <gtest/gtest.h>

#include <stdexcept>

#include "permissions/commands.hpp"
#include "platform/permissions/fake_permissions.hpp"
#include "support/headless_app.hpp"

namespace murmo::permissions {
namespace {

using platform::permissions::FakePermissionPlatform;
using platform::permissions::FakeSettingsOpener;
using platform::permissions::PrivacyPanel;

// Sleeping only moves the time forward, so a wait that runs to its limit ends at once. Nothing
// else moves it: code that polled without sleeping would see the time stand still.
class InstantClock : public WaitClock {
public:
    std::chrono::steady_clock::time_point now() override { return now_; }
    void sleep(std::chrono::milliseconds duration) override { now_ += duration; }

private:
    std::chrono::steady_clock::time_point now_{};
};

// A platform whose check breaks down, as a crashing system call would.
class BrokenPlatform : public FakePermissionPlatform {
public:
    // The exception has to come back as an error reply that carries its text, not escape from the
    // call.
    bool accessibility_trusted() override { throw std::runtime_error("the check broke down"); }
};

class PermissionCommandsTest : public ::testing::Test {
protected:
    PermissionCommandsTest() {
        // The handler looks gate up through this at each call, so a test can put another gate in
        // place after the registration.
        harness.app().router().add("request_platform_permissions", framework::CommandMode::Async, [this](auto& c) {
            return request_platform_permissions(c, *gate, [] { return Json{{"ready", true}}; });
        });
        harness.app().router().add("open_privacy_settings", framework::CommandMode::Async,
                                   [this](auto& c) { return open_privacy_settings(c, opener); });
    }

    std::vector<framework::headless::DeliveredEvent> status_events() {
        std::vector<framework::headless::DeliveredEvent> found;
        for (auto& event : harness.backend().events()) {
            if (event.event == "app:status") found.push_back(event);
        }
        return found;
    }

    // The order of the members matters: gate is built from platform, and harness comes last so
    // that it is destroyed first, before the gate and opener its handlers refer to.
    std::shared_ptr<FakePermissionPlatform> platform = std::make_shared<FakePermissionPlatform>();
    std::unique_ptr<PermissionGate> gate = std::make_unique<PermissionGate>(platform, std::make_shared<InstantClock>());
    FakeSettingsOpener opener;
    test::HeadlessApp harness;
};

TEST_F(PermissionCommandsTest, GrantedPermissionsEmitTheStatus) {
    // Missing trust costs one prompt but does not fail the command, which still replies null and
    // emits the status.
    platform->set_accessibility_trusted(false);
    EXPECT_EQ(harness.call("request_platform_permissions"), framework::Reply(Json(nullptr)));
    auto events = status_events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_FALSE(events[0].label.has_value());
    EXPECT_EQ(events[0].payload, (Json{{"ready", true}}));
    EXPECT_EQ(platform->accessibility_prompts(), 1) << "accessibility is checked first and never fails";
}

TEST_F(PermissionCommandsTest, AMicrophoneRefusalRejectsWithoutStatus) {
    // With 0 and no answer the gate waits until it times out, which takes no real time on the
    // InstantClock.
    for (auto [value, text] : std::vector<std::pair<int, std::string>>{{2, "microphone permission denied"},
                                                                       {1, "microphone permission restricted"},
                                                                       {0, "microphone permission prompt timed out"}}) {
        platform->set_microphone_authorization(value);
        EXPECT_EQ(harness.call("request_platform_permissions"), framework::Reply(std::unexpected(text)));
    }
    EXPECT_TRUE(status_events().empty());
}

TEST_F(PermissionCommandsTest, ABrokenCheckRejectsWithTheFailure) {
    gate = std::make_unique<PermissionGate>(std::make_shared<BrokenPlatform>(), std::make_shared<InstantClock>());
    EXPECT_EQ(harness.call("request_platform_permissions"),
              framework::Reply(std::unexpected("permission request failed: the check broke down")));
    EXPECT_TRUE(status_events().empty());
}

TEST_F(PermissionCommandsTest, OpensOnlyTheTwoKnownPanels) {
    struct Case {
        Json args;
        framework::Reply reply;
    };
    // Names are matched with their case, and a refused name is repeated in the error, even an
    // empty one. A missing key fails with a different text, about the arguments.
    const std::vector<Case> cases = {
        {{{"panel", "microphone"}}, Json(nullptr)},
        {{{"panel", "accessibility"}}, Json(nullptr)},
        {{{"panel", "Microphone"}}, std::unexpected("unknown privacy panel: Microphone")},
        {{{"panel", ""}}, std::unexpected("unknown privacy panel: ")},
        {Json::object(),
         std::unexpected("invalid args `panel` for command `open_privacy_settings`: command open_privacy_settings "
                         "missing required key panel")},
    };
    for (const auto& c : cases) EXPECT_EQ(harness.call("open_privacy_settings", c.args), c.reply) << c.args.dump();
    // Two entries for five calls: the three refused ones never reached the opener.
    EXPECT_EQ(opener.opened(), (std::vector<PrivacyPanel>{PrivacyPanel::Microphone, PrivacyPanel::Accessibility}));
}

TEST_F(PermissionCommandsTest, AnyExitStatusCountsButAProgramThatCannotStartFails) {
    // Status 1 means the program ran, so the reply is a success; only an error in place of a
    // status is passed on, behind a prefix.
    opener.set_result(1);
    EXPECT_EQ(harness.call("open_privacy_settings", {{"panel", "microphone"}}), framework::Reply(Json(nullptr)));
    opener.set_result(std::unexpected("No such file or directory (os error 2)"));
    EXPECT_EQ(harness.call("open_privacy_settings", {{"panel", "microphone"}}),
              framework::Reply(std::unexpected("failed to open system settings: No such file or directory (os error 2)")));
}

}  // namespace
}  // namespace murmo::permissions
