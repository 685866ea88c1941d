// The real `murmo` on a desktop session: it starts, registers its tray item with the
// status bar (a stand-in watcher on the private session bus), and the tray's menu drives
// it: "Settings" brings the settings window up, "Quit" ends the program normally. Without
// a status bar it says in its log whether anything shows its icon.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>

#include "fake_watcher.hpp"
#include "murmo_process.hpp"
#include "support/test_env.hpp"
#include "system_tray.hpp"

namespace murmo::test::desktop_shell {
namespace {

using namespace std::chrono_literals;

std::vector<std::string> labels_of(const std::vector<MenuEntry>& entries) {
    std::vector<std::string> labels;
    for (const auto& entry : entries) labels.push_back(entry.label);
    return labels;
}

std::optional<int> id_of(const std::vector<MenuEntry>& entries, const std::string& label) {
    auto found = std::ranges::find(entries, label, &MenuEntry::label);
    if (found == entries.end()) return std::nullopt;
    return found->id;
}

std::size_t count_of(const std::string& text, const std::string& piece) {
    std::size_t count = 0;
    for (auto at = text.find(piece); at != std::string::npos; at = text.find(piece, at + piece.size())) ++count;
    return count;
}

TEST(DesktopShell, StartsWithItsTrayItemWhoseMenuOpensSettingsAndQuits) {
    FakeStatusNotifierWatcher watcher;
    ASSERT_TRUE(watcher.owns_name()) << "the stand-in status bar did not own org.kde.StatusNotifierWatcher on the session "
                                        "bus within 120 s (no session bus, or the name is taken)";
    TempDir root;
    MurmoProcess murmo(root.path());
    ASSERT_GT(murmo.pid(), 0);

    // The set-up makes the tray item right after announcing app:ready, so a registered item
    // means the start went through.
    auto item = watcher.wait_item_of(murmo.pid(), 180s);
    ASSERT_TRUE(item.has_value()) << "no tray item registered\n" << murmo.log();
    EXPECT_TRUE(std::filesystem::exists(murmo.data_dir() / "install_identity.txt")) << "the data folder is set up";
    EXPECT_FALSE(murmo.wait_exit(0s).has_value()) << "still running\n" << murmo.log();

    auto menu = menu_path_of(*item);
    ASSERT_TRUE(menu.has_value()) << "the item exports no menu";
    std::vector<MenuEntry> entries;
    wait_for([&] { return !(entries = menu_entries(*item, *menu)).empty(); }, 30s);
    ASSERT_EQ(labels_of(entries), (std::vector<std::string>{"Show", "Settings", "Quit"}));

    ASSERT_TRUE(visible_windows_of(murmo.pid(), "^murmo - Settings$").empty()) << "settings start hidden";
    ASSERT_TRUE(click_menu_entry(*item, *menu, *id_of(entries, "Settings")));
    EXPECT_TRUE(wait_for([&] { return visible_windows_of(murmo.pid(), "^murmo - Settings$").size() == 1; }, 60s))
        << murmo.log();

    // The program may end before its answer to the click is on its way; the exit is the check.
    (void)click_menu_entry(*item, *menu, *id_of(entries, "Quit"));
    auto status = murmo.wait_exit(60s);
    ASSERT_TRUE(status.has_value()) << "still running after Quit\n" << murmo.log();
    EXPECT_EQ(*status, 0) << murmo.log();
    EXPECT_EQ(pid_of_bus_name(item->bus_name), std::nullopt) << "the item left the bus with the program";

    auto output = murmo.log();
    EXPECT_EQ(count_of(output, "Tray host found: a status bar"), 1u) << output;
    EXPECT_EQ(count_of(output, "The tray icon is not shown"), 0u) << output;
    EXPECT_EQ(count_of(output, "Gdk-CRITICAL"), 0u) << output;
}

// An item the status bar did not take (the indicator library gives up after one try) is made
// again, so the icon still appears.
TEST(DesktopShell, AnItemTheStatusBarDidNotTakeIsMadeAgain) {
    FakeStatusNotifierWatcher watcher;
    ASSERT_TRUE(watcher.owns_name()) << "the stand-in status bar did not own org.kde.StatusNotifierWatcher on the session "
                                        "bus within 120 s (no session bus, or the name is taken)";
    watcher.refuse_registrations(1);
    TempDir root;
    MurmoProcess murmo(root.path());
    ASSERT_GT(murmo.pid(), 0);
    auto item = watcher.wait_item_of(murmo.pid(), 180s);
    ASSERT_TRUE(item.has_value()) << "no tray item registered\n" << murmo.log();
    // At least once: on a loaded machine the item made again can meet the library's own
    // start-up race and be made once more.
    EXPECT_GE(count_of(murmo.log(), "The tray item did not register with the status bar within 10 s; making it again"), 1u)
        << murmo.log();
    auto menu = menu_path_of(*item);
    ASSERT_TRUE(menu.has_value()) << "the item made again exports no menu";
    std::vector<MenuEntry> entries;
    wait_for([&] { return !(entries = menu_entries(*item, *menu)).empty(); }, 30s);
    EXPECT_EQ(labels_of(entries), (std::vector<std::string>{"Show", "Settings", "Quit"}));
}

// Without a status bar the icon goes to the display's system tray, docked once and without
// GTK's complaint about its tray window; with neither, the user would see no icon at all,
// so the log says why, once.
TEST(DesktopShell, SaysOnceWhetherATrayHostShowsTheIcon) {
    struct Case {
        bool system_tray;
        const char* expected;
        const char* absent;
    };
    const Case cases[] = {
        {true, "Tray host found: the display's system tray", "The tray icon is not shown"},
        {false, "WARN murmo_lib::framework::gtk::tray: The tray icon is not shown: this desktop has no tray host",
         "Tray host found"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.system_tray ? "with a system tray" : "without any tray host");
        std::optional<StandInSystemTray> tray;
        if (c.system_tray) {
            ASSERT_TRUE(tray.emplace().owned()) << "cannot take the system tray selection";
        }
        TempDir root;
        MurmoProcess murmo(root.path());
        ASSERT_GT(murmo.pid(), 0);
        auto looked = [&] {
            auto output = murmo.log();
            return count_of(output, "Tray host found") + count_of(output, "The tray icon is not shown") > 0;
        };
        ASSERT_TRUE(wait_for(looked, 180s)) << "murmo never looked for a tray host\n" << murmo.log();
        if (tray) {
            ASSERT_TRUE(wait_for([&] { return !tray->docked().empty(); }, 60s)) << "no icon docked\n" << murmo.log();
            // A second icon would follow the first within milliseconds; a few seconds is ample.
            wait_for([&] { return tray->docked().size() > 1; }, 3s);
            EXPECT_EQ(tray->docked().size(), 1u) << "the icon was made again";
        }
        auto output = murmo.log();
        EXPECT_EQ(count_of(output, c.expected), 1u) << output;
        EXPECT_EQ(count_of(output, c.absent), 0u) << output;
        EXPECT_EQ(count_of(output, "Gdk-CRITICAL"), 0u) << output;
    }
}

}  // namespace
}  // namespace murmo::test::desktop_shell
