// The pause of the session hotkeys while a page records one: who may ask for it, and what
// ends it.

#include <fmt/format.h>
#include <gtest/gtest.h>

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

}  // namespace
}  // namespace murmo::hotkey
