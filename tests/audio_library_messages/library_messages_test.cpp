// What ALSA and JACK say while PortAudio lists the devices goes to the log, never straight
// to standard error. A user's ALSA configuration (a .asoundrc in a temporary HOME) names a
// default device that does not exist, so ALSA complains on every machine. Kept in its own
// executable so that nothing initialises PortAudio before HOME points at that configuration.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <regex>
#include <sstream>

#include "audio/device.hpp"
#include "base/logging.hpp"
#include "support/test_env.hpp"

namespace murmo::audio {
namespace {

// Runs `body` with standard error written to `path`.
void with_stderr_to(const std::filesystem::path& path, const std::function<void()>& body) {
    int saved = ::dup(STDERR_FILENO);
    int file = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(saved, 0);
    ASSERT_GE(file, 0);
    ::dup2(file, STDERR_FILENO);
    ::close(file);
    body();
    ::dup2(saved, STDERR_FILENO);
    ::close(saved);
}

TEST(SoundLibraryMessages, GoToTheLogUnderTheLibrariesTargetsAndNotStraightToStandardError) {
    test::TempDir home;
    test::write_file(home.path() / ".asoundrc", "pcm.!default \"murmo_missing\"\n");
    test::ScopedEnv env_home("HOME", home.path().string());
    test::ScopedEnv filter("MURMO_LOG", "murmo=debug,alsa=debug,jack=debug");
    test::ScopedEnv colour("NO_COLOR", "1");
    ASSERT_TRUE(log::init_from_environment().file_opened);

    auto err_path = home.path() / "stderr.txt";
    with_stderr_to(err_path, [] { (void)enumerate_devices(); });

    // Only the log's own lines on standard error: time stamp, level, target, message.
    const std::regex log_line(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{6}Z +(TRACE|DEBUG|INFO|WARN|ERROR) \S+: .*)");
    std::istringstream err(test::read_file(err_path));
    for (std::string line; std::getline(err, line);) EXPECT_TRUE(std::regex_match(line, log_line)) << line;

    auto logged = test::read_file(home.path() / "murmo.log");
    EXPECT_TRUE(std::regex_search(logged, std::regex(R"( DEBUG alsa: pcm\.c:\d+:\(\w+\) Unknown PCM murmo_missing\n)")))
        << logged;
}

}  // namespace
}  // namespace murmo::audio
