// The pause of the session hotkeys while a page records one: who may ask for it, when, and
// what ends it.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "hotkey/suspension.hpp"
#include "lib/command_table.hpp"
#include "support/headless_app.hpp"

namespace murmo::hotkey {
namespace {

using framework::WindowChange;

class HotkeySuspensionTest : public ::testing::Test {
protected:
    void SetUp() override {
        lib::register_commands(app.app());
        install_suspension(app.app());
        ASSERT_TRUE(shortcuts().register_shortcut("Alt+Period", [](const std::string&, framework::ShortcutState) {}));
        // The recorders' windows are shown; the tests hand the keyboard to one at a time.
        for (const char* label : {"main", "settings"}) {
            app.add_window(label)->update_state([](auto& state) { state.visible = true; });
        }
        give_keyboard_to("settings");
    }

    void give_keyboard_to(const std::string& label) {
        for (const char* window : {"main", "settings"}) {
            app.backend().window(window)->update_state([&](auto& state) { state.focused = window == label; });
        }
    }

    framework::headless::FakeGlobalShortcuts& shortcuts() { return *app.backend().fake_shortcuts(); }
    bool fires() { return shortcuts().trigger("Alt+Period", framework::ShortcutState::Pressed); }

    test::HeadlessApp app;
};

TEST_F(HotkeySuspensionTest, OnlyTheWindowsWithRecordersMayPauseTheHotkeys) {
    for (const char* label : {"floating", "chat", "fallback", "dictionary-toast", "feishu"}) {
        auto refused = app.call("suspend_hotkeys", Json::object(), label);
        ASSERT_FALSE(refused) << label;
        EXPECT_EQ(refused.error(), fmt::format("suspend_hotkeys not allowed on window \"{}\"", label));
        EXPECT_TRUE(fires()) << label;
    }
    for (const char* label : {"main", "settings"}) {
        give_keyboard_to(label);
        auto paused = app.call("suspend_hotkeys", Json::object(), label);
        ASSERT_TRUE(paused) << paused.error();
        EXPECT_EQ(*paused, Json(nullptr));
        EXPECT_FALSE(fires()) << label;
        ASSERT_TRUE(app.call("resume_hotkeys", Json::object(), label));
        EXPECT_TRUE(fires()) << label;
    }
}

TEST_F(HotkeySuspensionTest, ThePauseEndsOnlyForTheWindowThatHoldsIt) {
    ASSERT_TRUE(app.call("suspend_hotkeys", Json::object(), "settings"));
    // Another window's end of recording, or its own changes, leave the pause alone.
    ASSERT_TRUE(app.call("resume_hotkeys", Json::object(), "main"));
    app.app().window_changed("main", WindowChange::FocusLost);
    EXPECT_FALSE(fires());

    // The next recorder takes the pause over; the last one's late end does not cut it short.
    give_keyboard_to("main");
    ASSERT_TRUE(app.call("suspend_hotkeys", Json::object(), "main"));
    ASSERT_TRUE(app.call("resume_hotkeys", Json::object(), "settings"));
    EXPECT_FALSE(fires());
    ASSERT_TRUE(app.call("resume_hotkeys", Json::object(), "main"));
    EXPECT_TRUE(fires());
}

TEST_F(HotkeySuspensionTest, TheWindowLosingTheKeyboardOrItsPageEndsThePause) {
    for (auto change : {WindowChange::FocusLost, WindowChange::Hidden, WindowChange::Closed, WindowChange::PageGone}) {
        ASSERT_TRUE(app.call("suspend_hotkeys", Json::object(), "settings"));
        ASSERT_FALSE(fires());
        app.app().window_changed("settings", change);
        EXPECT_TRUE(fires()) << static_cast<int>(change);
    }
}

TEST_F(HotkeySuspensionTest, AWindowThatIsAwayFromTheUserGetsNoPauseAndLosesTheOneItHeld) {
    using State = framework::headless::HeadlessWindowState;
    const std::vector<std::pair<std::string, std::function<void(State&)>>> away = {
        {"window settings is hidden", [](State& state) { state.visible = false; }},
        {"window settings is minimised", [](State& state) { state.minimized = true; }},
        {"window settings does not have the keyboard focus", [](State& state) { state.focused = false; }},
    };
    for (const auto& [why, leave] : away) {
        auto settings = app.backend().window("settings");
        // A renewal from a page that goes on recording after its window went away: the
        // change itself was not reported, so the refusal ends the pause.
        ASSERT_TRUE(app.call("suspend_hotkeys", Json::object(), "settings"));
        ASSERT_FALSE(fires());
        settings->update_state(leave);
        auto refused = app.call("suspend_hotkeys", Json::object(), "settings");
        ASSERT_FALSE(refused) << why;
        EXPECT_EQ(refused.error(), "Hotkeys not paused: " + why);
        EXPECT_TRUE(fires()) << why;
        // Asked for again and again, it stays refused and the hotkeys stay on.
        EXPECT_FALSE(app.call("suspend_hotkeys", Json::object(), "settings")) << why;
        EXPECT_TRUE(fires()) << why;
        settings->update_state([](State& state) {
            state.visible = true;
            state.minimized = false;
            state.focused = true;
        });
    }

    // A refusal leaves another window's pause alone.
    give_keyboard_to("main");
    ASSERT_TRUE(app.call("suspend_hotkeys", Json::object(), "main"));
    EXPECT_FALSE(app.call("suspend_hotkeys", Json::object(), "settings"));
    EXPECT_FALSE(fires());
    ASSERT_TRUE(app.call("resume_hotkeys", Json::object(), "main"));

    // A window that is not open (closed, or never made) gets no pause either.
    app.app().forget_window("settings");
    auto closed = app.call("suspend_hotkeys", Json::object(), "settings");
    ASSERT_FALSE(closed);
    EXPECT_EQ(closed.error(), "Hotkeys not paused: window settings is not open");
    EXPECT_TRUE(fires());
}

}  // namespace
}  // namespace murmo::hotkey
