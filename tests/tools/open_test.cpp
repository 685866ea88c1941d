/*
 * Checks how a free text becomes a web address or a desktop entry id, and how that result reaches
 * xdg-open or gtk-launch. Most of it runs against shell scripts placed first in PATH, which write
 * their arguments to files that the tests read back. The XDG variables point at a temporary
 * folder, so the tests decide which applications count as installed. The last test uses the real
 * gtk-launch and needs a display.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "fake_program.hpp"
#include "support/eventually.hpp"
#include "tools/builtin/open.hpp"

namespace murmo::tools::builtin::open {
namespace {

TEST(ResolveUrlTarget, FollowsSchemeAliasDomainAndSearch) {
    struct Case {
        std::string argument, target;
    } cases[] = {
        {"https://a b.org/x y", "https://a b.org/x y"},
        {"http://x.org", "http://x.org"},
        {"HTTPS://x.org", "https://HTTPS://x.org"},
        {"  github \n", "https://github.com"},
        {"Github", "https://www.baidu.com/s?wd=Github"},
        {"哔哩哔哩", "https://www.bilibili.com"},
        {"stack overflow", "https://stackoverflow.com"},
        {"example.co.uk", "https://example.co.uk"},
        {"天气 北京", "https://www.baidu.com/s?wd=天气 北京"},
        {"", "https://www.baidu.com/s?wd="},
        {" \u3000", "https://www.baidu.com/s?wd="},
    };
    for (const auto& c : cases) EXPECT_EQ(resolve_url_target(c.argument), c.target) << c.argument;
}

class OpenToolsTest : public ::testing::Test {
protected:
    // Members are built in declaration order, so apps must stay above data_dirs, which takes its
    // path.
    OpenToolsTest() : data_dirs("XDG_DATA_DIRS", apps.path().string()), data_home("XDG_DATA_HOME", std::nullopt) {
        auto dir = fakes.dir().string();
        fakes.add("xdg-open", "echo \"$@\" > '" + dir + "/xdg-open.args'");
        // printf repeats its format for each argument, so "-- code" is recorded as "--|code|" and
        // argument borders stay visible. The entry id is $2 because $1 is "--". Recording comes
        // before the check, so failed launches leave a record too.
        fakes.add("gtk-launch", "printf '%s|' \"$@\" > '" + dir + "/gtk-launch.args'\n"
                                "[ -f \"" + apps.path().string() + "/applications/$2.desktop\" ] || exit 1");
        std::filesystem::create_directories(apps.path() / "applications");
    }
    // The file may be empty because the lookups made with it depend on its presence, not its
    // content.
    void install_entry(const std::string& id) { test::write_file(apps.path() / "applications" / (id + ".desktop"), ""); }
    // What a detached fake wrote: its shell makes the file before it writes, so an empty file
    // is not yet the answer.
    std::string recorded(const std::string& name) {
        auto path = fakes.dir() / name;
        std::string text;
        test::eventually([&] {
            text = std::filesystem::exists(path) ? test::read_file(path) : "";
            return !text.empty();
        });
        // If nothing was written in time, this is an empty string, and the caller's comparison
        // fails with it.
        return text;
    }

    test::FakePrograms fakes;
    test::TempDir apps;
    test::ScopedEnv data_dirs;
    test::ScopedEnv data_home;
};

TEST_F(OpenToolsTest, OpenUrlHandsTheTargetToXdgOpen) {
    EXPECT_EQ(OpenUrl().execute({{"url", "zhihu"}}, {}).value(), "Opened URL: https://www.zhihu.com");
    // The newline comes from echo in the fake, not from the tool.
    EXPECT_EQ(recorded("xdg-open.args"), "https://www.zhihu.com\n");
    // A value of the wrong type is reported like a missing one, not converted to text.
    EXPECT_EQ(OpenUrl().execute({{"url", 3}}, {}).error(), "missing 'url' parameter");
    EXPECT_EQ(OpenUrl().execute({{"url", nullptr}}, {}).error(), "missing 'url' parameter");
}

TEST_F(OpenToolsTest, OpenAppLaunchesDesktopEntries) {
    install_entry("code");
    // The name is trimmed and then mapped by alias, so "  VS Code " launches the entry "code".
    EXPECT_EQ(OpenApp().execute({{"name", "  VS Code "}}, {}).value(), "Launched app: code");
    EXPECT_EQ(recorded("gtk-launch.args"), "--|code|");
    // No matching entry is installed, so the fake exits with 1. The message quotes the name that
    // was asked for, not the entry it was mapped to.
    EXPECT_EQ(OpenApp().execute({{"name", "Safari"}}, {}).error(), "Failed to launch app 'Safari' (exit code Some(1))");
    EXPECT_EQ(OpenApp().execute(Json::object(), {}).error(), "missing 'name' parameter");
}

TEST_F(OpenToolsTest, AliasPicksTheInstalledCounterpart) {
    EXPECT_EQ(resolve_app_entry("终端"), "org.gnome.Terminal");  // none installed: the first candidate
    install_entry("xfce4-terminal");
    // An installed candidate wins over an earlier one that is absent, here over
    // org.gnome.Terminal.
    EXPECT_EQ(resolve_app_entry("Terminal"), "xfce4-terminal");
    install_entry("org.kde.dolphin");
    EXPECT_EQ(resolve_app_entry("Finder"), "org.kde.dolphin");
    // A name without an alias passes through unchanged, though no such entry is installed.
    EXPECT_EQ(resolve_app_entry("firefox-esr"), "firefox-esr");
}

TEST_F(OpenToolsTest, APathIsNoDesktopEntry) {
    // gtk-launch looks the name up among desktop entries only; the path is never run.
    EXPECT_EQ(OpenApp().execute({{"name", "/bin/touch"}}, {}).error(),
              "Failed to launch app '/bin/touch' (exit code Some(1))");
    EXPECT_EQ(recorded("gtk-launch.args"), "--|/bin/touch|");
}

}  // namespace
}  // namespace murmo::tools::builtin::open

namespace murmo::tools::builtin::open {
namespace {

// With the real gtk-launch on a virtual display (run by ctest on a virtual display): a desktop
// entry of the user's data folder starts; a path or a command line is no entry at all.
TEST(RealGtkLaunchTest, StartsDesktopEntriesOnly) {
    // Without a display the test is skipped, unless MURMO_EXPECT_DISPLAY is set. Then it fails, so
    // a broken display setup cannot pass as a skip.
    if (!std::getenv("DISPLAY")) {
        if (std::getenv("MURMO_EXPECT_DISPLAY")) FAIL() << "no DISPLAY on the virtual display run";
        GTEST_SKIP() << "no X display";
    }
    test::TempDir home;
    test::ScopedEnv data_home("XDG_DATA_HOME", home.path().string());
    // The entry's Exec line touches this file, so its presence proves that the application itself
    // ran.
    auto marker = home.path() / "launched";
    std::filesystem::create_directories(home.path() / "applications");
    test::write_file(home.path() / "applications/murmo-test-app.desktop",
                     "[Desktop Entry]\nType=Application\nName=Murmo Test\nExec=touch " + marker.string() + "\n");
    EXPECT_EQ(OpenApp().execute({{"name", " murmo-test-app "}}, {}).value(), "Launched app: murmo-test-app");
    // The launch can return before the application has done its work, so wait up to 300 * 10 ms,
    // or 3 seconds.
    for (int i = 0; i < 300 && !std::filesystem::exists(marker); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(std::filesystem::exists(marker));
    EXPECT_EQ(OpenApp().execute({{"name", "/usr/bin/touch"}}, {}).error(),
              "Failed to launch app '/usr/bin/touch' (exit code Some(2))");
    // Read as an option, this would print the help and succeed; the failure shows that it was
    // taken as an entry name.
    EXPECT_EQ(OpenApp().execute({{"name", "--help"}}, {}).error(),
              "Failed to launch app '--help' (exit code Some(2))");
}

}  // namespace
}  // namespace murmo::tools::builtin::open
