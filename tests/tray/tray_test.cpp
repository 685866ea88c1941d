/*
 * Exercises the tray menu and icon on a headless application with a main and a settings window.
 * The fixture creates both windows before setting up the tray; tests then simulate clicks and read
 * back the operations recorded on each window and the events sent to the pages.
 */
#include <gtest/gtest.h>

#include "support/headless_app.hpp"
#include "tray/tray.hpp"

namespace murmo::tray {
namespace {

class TrayTest : public ::testing::Test {
protected:
    TrayTest() {
        main = harness.add_window("main");
        settings = harness.add_window("settings");
        // Starts minimized so that a later restore is visible in the window's state.
        main->update_state([](auto& s) { s.minimized = true; });
        // A fatal assertion cannot be used in a constructor, so a failed setup is recorded and
        // construction goes on.
        EXPECT_TRUE(setup_tray(harness.app(), "/tmp/icon.png"));
        tray = harness.backend().fake_tray();
    }
    int show_events() {
        int count = 0;
        // The comparison adds 1 for a match and 0 otherwise.
        for (const auto& event : harness.backend().events()) count += event.event == "tray:show_window";
        return count;
    }

    test::HeadlessApp harness;
    std::shared_ptr<framework::headless::HeadlessWindow> main;
    std::shared_ptr<framework::headless::HeadlessWindow> settings;
    std::shared_ptr<framework::headless::FakeTray> tray;
};

TEST_F(TrayTest, TheMenuHasThreeItemsInOrder) {
    auto menu = tray->menu();
    ASSERT_EQ(menu.size(), 3u);
    EXPECT_EQ(menu[0].id, "show");
    EXPECT_EQ(menu[0].text, "Show");
    EXPECT_EQ(menu[1].id, "settings");
    EXPECT_EQ(menu[2].text, "Quit");
    EXPECT_EQ(harness.backend().tray_icon_path(), "/tmp/icon.png");
}

TEST_F(TrayTest, ShowBringsMainBackAndTellsThePages) {
    tray->click_menu("show");
    // The order matters: the window is restored and shown before it is asked to take focus.
    EXPECT_EQ(main->operations(), (std::vector<std::string>{"unminimize", "show", "set_focus"}));
    EXPECT_EQ(show_events(), 1);
}

TEST_F(TrayTest, OnlyALeftReleaseOnTheIconCounts) {
    // A press alone must do nothing; otherwise one click, a press and a release, would show the
    // window twice.
    tray->click_icon(framework::TrayClick::LeftDown);
    tray->click_icon(framework::TrayClick::Other);
    EXPECT_TRUE(main->operations().empty());
    EXPECT_EQ(show_events(), 0);
    tray->click_icon(framework::TrayClick::LeftUp);
    EXPECT_EQ(show_events(), 1);
    EXPECT_FALSE(main->state().minimized);
}

TEST_F(TrayTest, SettingsShowsTheSettingsWindowQuietly) {
    tray->click_menu("settings");
    // An unknown id is ignored, so the checks below see the effects of "settings" alone.
    tray->click_menu("unknown");
    EXPECT_EQ(settings->operations(), (std::vector<std::string>{"unminimize", "show", "set_focus"}));
    EXPECT_TRUE(main->operations().empty());
    // Unlike "show", opening the settings window sends no event to the pages.
    EXPECT_TRUE(harness.backend().events().empty());
}

}  // namespace
}  // namespace murmo::tray
