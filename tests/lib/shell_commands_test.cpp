/*
 * Calls the window and readiness commands by name on a headless app and checks both the resulting
 * window state and the exact list of operations each window recorded. The fixture registers the
 * command table; a test then adds the windows it needs, presets their state, and calls commands
 * through the harness. The reopen event is tested apart from the commands, by handing it straight
 * to on_run_event with a new app for each case.
 */
#include <gtest/gtest.h>

#include "lib/command_table.hpp"
#include "lib/run.hpp"
#include "state/app_state.hpp"
#include "support/headless_app.hpp"

namespace murmo::lib {
namespace {

class ShellCommandsTest : public ::testing::Test {
protected:
    // Registers the commands but publishes no AppState, which is what lets the first test see
    // app_is_ready fail before it succeeds.
    ShellCommandsTest() { register_commands(harness.app()); }
    test::HeadlessApp harness;
};

TEST_F(ShellCommandsTest, AppIsReadyOnceTheStateIsPublished) {
    auto before = harness.call("app_is_ready");
    ASSERT_FALSE(before);
    EXPECT_EQ(before.error(),
              "state not managed for field `state` on command `app_is_ready`. You must call `.manage()` before using "
              "this command");
    // The same command, called again after this, answers true: the state is looked up at each
    // call, not when the commands are registered.
    harness.app().states().manage(std::make_shared<state::AppState>());
    EXPECT_EQ(harness.call("app_is_ready").value(), Json(true));
}

TEST_F(ShellCommandsTest, ShowFloatingPlacesAHiddenPanelOnThePrimaryMonitor) {
    auto floating = harness.add_window("floating");
    floating->update_state([](auto& s) {
        s.scale_factor = 2.0;  // 120 logical pixels wide -> 240 physical
        s.monitor = framework::Monitor{"m", {0, 0}, {1920, 1080}, 2.0};
    });
    ASSERT_TRUE(harness.call("show_floating_noactivate"));
    auto state = floating->state();
    EXPECT_TRUE(state.visible);
    EXPECT_FALSE(state.focusable);
    EXPECT_FALSE(state.ignore_cursor_events);
    EXPECT_EQ(state.size, (framework::LogicalSize{120, 40}));
    // The x value centres the panel in physical pixels: 120 logical wide at scale 2.0 is 240, and
    // (1920 - 240) / 2 = 840.
    EXPECT_EQ(state.position, (framework::PhysicalPosition{840, 777}));
    // The order is part of the check: size, mouse and focus settings are applied before the panel
    // is shown, and the position is set last.
    EXPECT_EQ(floating->operations(),
              (std::vector<std::string>{"set_size(120x40)", "set_ignore_cursor_events(false)", "set_focusable(false)",
                                        "show", "set_position(840,777)"}));
}

// The panel is already visible, so a spot such as {10, 20} must survive the call instead of being
// replaced by the computed one.
TEST_F(ShellCommandsTest, ShowFloatingKeepsTheSpotOfAVisiblePanel) {
    auto floating = harness.add_window("floating");
    floating->update_state([](auto& s) {
        s.visible = true;
        s.position = {10, 20};
    });
    ASSERT_TRUE(harness.call("show_floating_noactivate"));
    EXPECT_EQ(floating->state().position, (framework::PhysicalPosition{10, 20}));
}

// Failing to set the size or the focus flag does not stop the later steps, so the panel still
// becomes visible. With no monitor there is nothing to compute a position from, and it stays at
// {0, 0}.
TEST_F(ShellCommandsTest, ShowFloatingWithoutMonitorOrWithFailingStepsStillSucceeds) {
    auto floating = harness.add_window("floating");
    floating->update_state([](auto& s) {
        s.monitor.reset();
        s.failing_operations = {"set_size", "set_focusable"};
    });
    ASSERT_TRUE(harness.call("show_floating_noactivate"));
    EXPECT_TRUE(floating->state().visible);
    EXPECT_EQ(floating->state().position, (framework::PhysicalPosition{0, 0}));
}

TEST_F(ShellCommandsTest, WindowCommandsPreferTheChatWindow) {
    auto floating = harness.add_window("floating");
    ASSERT_TRUE(harness.call("floating_activate"));
    EXPECT_EQ(floating->operations(),
              (std::vector<std::string>{"set_ignore_cursor_events(false)", "set_focusable(true)", "set_focus"}));
    // Cleared so that the empty check further down covers just the calls made once the chat window
    // exists.
    floating->clear_operations();

    auto chat = harness.add_window("chat");
    ASSERT_TRUE(harness.call("floating_activate"));
    ASSERT_TRUE(harness.call("floating_deactivate"));
    EXPECT_TRUE(floating->operations().empty());
    EXPECT_EQ(chat->operations(), (std::vector<std::string>{"set_ignore_cursor_events(false)", "set_focusable(true)",
                                                            "set_focus", "set_focusable(false)"}));

    // Hiding does not follow the preference for chat: it acts on the floating window even though
    // chat is present.
    ASSERT_TRUE(harness.call("hide_floating"));
    EXPECT_EQ(floating->operations(), (std::vector<std::string>{"set_ignore_cursor_events(true)", "hide"}));
}

TEST_F(ShellCommandsTest, MissingWindowsAreNotAnError) {
    for (const auto* command : {"hide_floating", "floating_activate", "floating_deactivate", "show_floating_noactivate"}) {
        EXPECT_TRUE(harness.call(command)) << command;
    }
}

// Main is brought back when no window is visible or when main itself is minimised. A failed
// minimised query counts as "not minimised", so it does not pull main in front of another visible
// window.
TEST(RunEventTest, ReopenBringsMainBackOnlyWhenNothingShows) {
    struct Case {
        bool has_main;
        bool has_visible_windows;
        bool minimized;
        bool minimized_unreadable;
        bool expect_focus;
    };
    const Case cases[] = {
        {true, false, false, false, true},   // nothing visible
        {true, true, true, false, true},     // main minimised
        {true, true, false, false, false},   // something else showing
        {true, true, false, true, false},    // unreadable counts as not minimised
        {false, false, false, false, false}, // no main window: nothing to do
    };
    for (const auto& c : cases) {
        test::HeadlessApp harness;
        std::shared_ptr<framework::headless::HeadlessWindow> main;
        if (c.has_main) {
            main = harness.add_window("main");
            main->update_state([&](auto& s) {
                s.minimized = c.minimized;
                if (c.minimized_unreadable) s.failing_operations = {"is_minimized"};
            });
        }
        on_run_event(harness.app(), {.kind = framework::RunEventKind::Reopen, .has_visible_windows = c.has_visible_windows});
        if (main) {
            auto ops = main->operations();
            // Where no focus is expected, main must have recorded no operation at all, not merely
            // no set_focus.
            EXPECT_EQ(!ops.empty(), c.expect_focus);
            if (c.expect_focus) {
                EXPECT_EQ(ops, (std::vector<std::string>{"unminimize", "show", "set_focus"}));
            }
        }
    }
}

}  // namespace
}  // namespace murmo::lib
