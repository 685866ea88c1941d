// The real `murmo` on a desktop session: it starts, registers its tray item with the
// status bar (a stand-in watcher on the private session bus), and the tray's menu drives
// it: "Settings" brings the settings window up, "Quit" ends the program normally.
#include <gtest/gtest.h>

#include <algorithm>

#include "fake_watcher.hpp"
#include "murmo_process.hpp"
#include "support/test_env.hpp"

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

TEST(DesktopShell, StartsWithItsTrayItemWhoseMenuOpensSettingsAndQuits) {
    FakeStatusNotifierWatcher watcher;
    ASSERT_TRUE(watcher.owns_name()) << "no session bus, or the watcher name is taken";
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
}

}  // namespace
}  // namespace murmo::test::desktop_shell
