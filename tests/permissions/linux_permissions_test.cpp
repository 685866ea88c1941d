/*
 * Checks how the Linux platform answers permission questions and which program it runs to open the
 * settings. Accessibility trust comes from a probe of the display, kept in a check that runs once
 * beside its callers, while the microphone is granted without asking. The settings tests put small
 * scripts on PATH that write down their name and arguments, and read that record back.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <thread>

#include "platform/permissions/linux_permissions.hpp"
#include "support/test_env.hpp"

namespace murmo::platform::permissions {
namespace {

using namespace std::chrono_literals;

TEST(AccessibilityProbeTest, XTestDecidesTrust) {
    // The environment picks the half that runs: with the variable set a display with XTest must be
    // there, otherwise DISPLAY is taken away and both answers must be no.
    if (std::getenv("MURMO_EXPECT_XTEST") != nullptr) {
        EXPECT_TRUE(display_offers_xtest()) << "the virtual display offers XTest";
        EXPECT_TRUE(LinuxPermissionPlatform(display_offers_xtest, 5s).accessibility_trusted());
        return;
    }
    test::ScopedEnv no_display("DISPLAY", std::nullopt);
    EXPECT_FALSE(display_offers_xtest());
    EXPECT_FALSE(LinuxPermissionPlatform().accessibility_trusted());
}

TEST(AccessibilityProbeTest, ChecksOnceAndNeverHoldsCallersUp) {
    std::atomic<int> calls = 0;
    std::atomic<bool> release = false;
    // This check cannot return before release is set, so value() can come back only by giving up
    // its wait of 20 ms.
    CachedCheck slow(
        [&] {
            ++calls;
            while (!release) std::this_thread::sleep_for(1ms);
            return true;
        },
        20ms);
    auto started = std::chrono::steady_clock::now();
    EXPECT_FALSE(slow.value()) << "not known in time: not trusted for now";
    EXPECT_FALSE(slow.value());
    // Two full waits come to about 40 ms; the wide bound leaves room for a slow machine.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 2s);
    release = true;
    while (!slow.value()) std::this_thread::sleep_for(1ms);
    EXPECT_TRUE(slow.value());
    // The calls that gave up and the polling after the release all shared one run.
    EXPECT_EQ(calls, 1);

    CachedCheck quick([] { return true; }, 5s);
    EXPECT_TRUE(quick.value()) << "a quick answer is waited for";
}

TEST(LinuxPermissionPlatformTest, TheMicrophoneIsAlwaysAuthorized) {
    LinuxPermissionPlatform platform([] { return false; }, 0ms);
    EXPECT_EQ(platform.microphone_authorization(), kMicrophoneAuthorized);
    // Empty until the callback runs, which tells no answer from a refusal; it is read straight
    // after the request, so the answer must come within the call.
    std::optional<bool> answer;
    platform.request_microphone_access([&](bool granted) { answer = granted; });
    EXPECT_EQ(answer, true);
}

// A folder holding stand-ins for the settings programs that record how they were run.
class SettingsProgramsTest : public ::testing::Test {
protected:
    void add_program(const std::string& name, int exit_status) {
        auto path = folder.path() / name;
        // Writes the program's bare name and then each argument on its own line. The file is
        // replaced at each run, so it holds the last run only.
        test::write_file(path, "#!/bin/sh\nprintf '%s\\n' \"${0##*/}\" \"$@\" > '" + record.string() +
                                   "'\nexit " + std::to_string(exit_status) + "\n");
        ::chmod(path.c_str(), 0755);
    }
    std::string recorded() { return std::filesystem::exists(record) ? test::read_file(record) : ""; }

    test::TempDir folder;
    std::filesystem::path record = folder.path() / "record.txt";
    // PATH is this folder alone, so the machine's own settings programs are not found and an empty
    // folder means that none exists.
    test::ScopedEnv path{"PATH", folder.path().string()};
};

TEST_F(SettingsProgramsTest, PrefersTheGnomeSettingsProgram) {
    add_program("xdg-open", 0);
    EXPECT_EQ(settings_command(PrivacyPanel::Microphone), (std::vector<std::string>{"xdg-open", "settings://sound"}));
    add_program("gnome-control-center", 0);
    EXPECT_EQ(settings_command(PrivacyPanel::Microphone), (std::vector<std::string>{"gnome-control-center", "sound"}));
    EXPECT_EQ(settings_command(PrivacyPanel::Accessibility),
              (std::vector<std::string>{"gnome-control-center", "universal-access"}));

    EXPECT_EQ(DesktopSettingsOpener().open(PrivacyPanel::Accessibility), 0);
    EXPECT_EQ(recorded(), "gnome-control-center\nuniversal-access\n");
}

TEST_F(SettingsProgramsTest, ReportsTheExitStatusOrWhyItCouldNotStart) {
    // No program has been added yet, so the start itself fails; with the script in place, its
    // status 4 is a plain result.
    EXPECT_EQ(DesktopSettingsOpener().open(PrivacyPanel::Microphone),
              std::unexpected("No such file or directory (os error 2)"));
    add_program("xdg-open", 4);
    EXPECT_EQ(DesktopSettingsOpener().open(PrivacyPanel::Microphone), 4);
    EXPECT_EQ(recorded(), "xdg-open\nsettings://sound\n");
}

}  // namespace
}  // namespace murmo::platform::permissions
