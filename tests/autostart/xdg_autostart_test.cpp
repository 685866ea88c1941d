/*
 * Exercises the switch that starts the program at login through an XDG autostart desktop entry,
 * from the file on disk up to the two router commands. A temporary config folder and home replace
 * the user's through XDG_CONFIG_HOME and HOME, so the entry paths resolve inside them. The first
 * tests call XdgAutostart and its path and quoting helpers directly; the command tests register it
 * as a plugin on a headless app and go through `get_autostart` and `set_autostart`.
 */
#include <gtest/gtest.h>

#include "framework/plugins/xdg_autostart.hpp"
#include "support/headless_app.hpp"
#include "support/test_env.hpp"

namespace murmo::framework {
namespace {

// Member order matters: the folders come first because the environment values are built from their
// paths, and the environment is in place before `autostart` is constructed.
class XdgAutostartTest : public ::testing::Test {
protected:
    std::vector<std::string> autostart_folder_entries() {
        std::vector<std::string> names;
        // `directory_iterator` throws when the folder is missing, so call this after a successful
        // `enable()`. Its order is unspecified; a test expecting several names would have to sort
        // them.
        for (const auto& entry : std::filesystem::directory_iterator(config.path() / "autostart")) {
            names.push_back(entry.path().filename().string());
        }
        return names;
    }

    test::TempDir config;
    test::TempDir home;
    test::ScopedEnv config_env{"XDG_CONFIG_HOME", config.path().string()};
    test::ScopedEnv home_env{"HOME", home.path().string()};
    std::filesystem::path entry = config.path() / "autostart" / "com.murmo.app.desktop";
    XdgAutostart autostart{"com.murmo.app", "murmo", "/opt/murmo/bin/murmo"};
};

TEST_F(XdgAutostartTest, EnableWritesTheEntryAndDisableRemovesIt) {
    EXPECT_EQ(autostart.is_enabled(), false);
    ASSERT_TRUE(autostart.enable());
    EXPECT_EQ(test::read_file(entry), "[Desktop Entry]\nType=Application\nName=murmo\nExec=\"/opt/murmo/bin/murmo\"\n");
    EXPECT_EQ(autostart.is_enabled(), true);
    EXPECT_EQ(autostart_folder_entries(), std::vector<std::string>{"com.murmo.app.desktop"}) << "no temporary file";

    ASSERT_TRUE(autostart.disable());
    EXPECT_FALSE(std::filesystem::exists(entry));
    EXPECT_EQ(autostart.is_enabled(), false);
    EXPECT_TRUE(autostart.disable()) << "an absent entry is already disabled";
}

TEST_F(XdgAutostartTest, TheEntryLivesUnderTheConfigFolder) {
    EXPECT_EQ(autostart.entry_path(), entry);
    // The XDG base directory specification has relative paths ignored, so `entry_path()` falls
    // back to `.config` under HOME. The object was built while the variable had a usable value,
    // which shows that the variable is read at the call.
    for (std::optional<std::string> unusable : {std::optional<std::string>{}, std::optional<std::string>{""},
                                                std::optional<std::string>{"relative/config"}}) {
        test::ScopedEnv config_value("XDG_CONFIG_HOME", unusable);
        EXPECT_EQ(autostart.entry_path(), home.path() / ".config" / "autostart" / "com.murmo.app.desktop");
    }
}

TEST_F(XdgAutostartTest, TheExecutableIsQuotedAsOneArgument) {
    // Two escaping layers meet here. Inside the quotes a quote, backtick, dollar or backslash gets
    // a backslash; then the desktop file's own string escaping doubles each backslash. So `$`
    // becomes `\$` and then `\\$`, and one backslash ends as four. A percent sign is doubled
    // because `%u` would be a field code, and a line break becomes the two characters `\n`, so the
    // value stays on one line.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"/usr/bin/murmo", R"("/usr/bin/murmo")"},
        {"/opt/My Apps/murmo", R"("/opt/My Apps/murmo")"},
        {"/odd/a\"b", R"("/odd/a\\"b")"},
        {"/odd/$HOME`x`", R"("/odd/\\$HOME\\`x\\`")"},
        {"/odd/back\\slash", R"("/odd/back\\\\slash")"},
        {"/odd/100%u", R"("/odd/100%%u")"},
        {"/odd/line\nbreak", R"("/odd/line\nbreak")"},
    };
    for (const auto& [path, exec] : cases) EXPECT_EQ(exec_value_for(path), exec) << path;
}

// The entry starts the program as the user does: through the launcher beside it, which holds
// the quit signals during the start; starting the program file directly would lose that.
TEST(StartedAsTest, TheProgramIsStartedByTheLauncherBesideIt) {
    // Linux appends ` (deleted)` to the `/proc/self/exe` target once the file is unlinked, so that
    // suffix must not hide the name. The file name has to be exactly `murmo-app`: `murmo-app-old`
    // comes back unchanged.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"/opt/murmo/bin/murmo-app", "/opt/murmo/bin/murmo"},
        {"/opt/murmo/bin/murmo-app (deleted)", "/opt/murmo/bin/murmo"},
        {"/opt/My Apps/murmo-app", "/opt/My Apps/murmo"},
        {"/usr/bin/murmo", "/usr/bin/murmo"},
        {"/build/bin/test_autostart", "/build/bin/test_autostart"},
        {"/odd/murmo-app-old", "/odd/murmo-app-old"},
    };
    for (const auto& [running, started] : cases) EXPECT_EQ(started_as(running), started) << running;
    auto self = current_executable();
    ASSERT_TRUE(self);
    EXPECT_EQ(*self, std::filesystem::read_symlink("/proc/self/exe")) << "any other executable is itself";
}

TEST_F(XdgAutostartTest, AnEntrySwitchedOffByTheDesktopCountsAsDisabledUntilEnabledAgain) {
    for (std::string key : {"Hidden=true", "X-GNOME-Autostart-enabled=false"}) {
        std::filesystem::create_directories(entry.parent_path());
        // The CRLF line ends check that the reader drops the `\r`; otherwise the value would read
        // `true\r` and not match.
        test::write_file(entry, "[Desktop Entry]\r\nType=Application\r\nExec=/old/murmo\r\n" + key + "\r\n");
        EXPECT_EQ(autostart.is_enabled(), false) << key;
        ASSERT_TRUE(autostart.enable());
        EXPECT_EQ(autostart.is_enabled(), true) << key;
        EXPECT_EQ(test::read_file(entry).find("/old/murmo"), std::string::npos) << "the old entry is replaced";
    }
    test::write_file(entry, "[Desktop Entry]\nExec=/x\n[Desktop Action Other]\nHidden=true\n");
    EXPECT_EQ(autostart.is_enabled(), true) << "only the main group counts";
}

class AutostartCommandsTest : public XdgAutostartTest {
protected:
    AutostartCommandsTest() {
        harness.app().router().add("get_autostart", CommandMode::Async, get_autostart);
        harness.app().router().add("set_autostart", CommandMode::Async, set_autostart);
    }
    // Built after the base fixture, so the app starts with the temporary folders already in the
    // environment.
    test::HeadlessApp harness;
};

TEST_F(AutostartCommandsTest, SwitchesTheLoginItem) {
    // A second object, apart from the fixture's `autostart`; both have the same id, so `entry` is
    // the file it writes.
    harness.app().register_plugin(std::make_shared<XdgAutostart>("com.murmo.app", "murmo", "/opt/murmo/bin/murmo"));
    EXPECT_EQ(harness.call("get_autostart"), Reply(Json(false)));
    EXPECT_EQ(harness.call("set_autostart", {{"enabled", true}}), Reply(Json(nullptr)));
    EXPECT_EQ(harness.call("get_autostart"), Reply(Json(true)));
    EXPECT_TRUE(std::filesystem::exists(entry));
    EXPECT_EQ(harness.call("set_autostart", {{"enabled", false}}), Reply(Json(nullptr)));
    EXPECT_EQ(harness.call("get_autostart"), Reply(Json(false)));
}

TEST_F(AutostartCommandsTest, RejectsBadArgumentsAndPluginFailures) {
    harness.app().register_plugin(std::make_shared<XdgAutostart>("com.murmo.app", "murmo", "/opt/murmo/bin/murmo"));
    EXPECT_EQ(harness.call("set_autostart"),
              Reply(std::unexpected(
                  "invalid args `enabled` for command `set_autostart`: command set_autostart missing required key enabled")));
    EXPECT_EQ(harness.call("set_autostart", {{"enabled", "yes"}}),
              Reply(std::unexpected("invalid args `enabled` for command `set_autostart`: invalid type: string "
                                    "\"yes\", expected a boolean")));

    // The path is absolute and so is accepted as the config folder, but a regular file cannot hold
    // a folder: creating `autostart` under it fails with ENOTDIR, which is 20 on Linux.
    test::write_file(config.path() / "not-a-folder", "");
    test::ScopedEnv blocked("XDG_CONFIG_HOME", (config.path() / "not-a-folder").string());
    auto reply = harness.call("set_autostart", {{"enabled", true}});
    ASSERT_FALSE(reply);
    EXPECT_EQ(reply.error(), "failed to create the autostart folder " + (config.path() / "not-a-folder/autostart").string() +
                                 ": Not a directory (os error 20)");
}

}  // namespace
}  // namespace murmo::framework
