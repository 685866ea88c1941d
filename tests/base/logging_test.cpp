/*
 * Checks a log line from its text to where it lands. Line layout, timestamp, filter directives and
 * the log path are tried by calling their functions directly. The other tests set HOME and, where
 * needed, MURMO_LOG and NO_COLOR, then call `init_from_environment()` and look at the file or
 * stream that results. The environment therefore has to be set before that call.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>

#include "base/logging.hpp"
#include "support/test_env.hpp"

namespace murmo::log {
namespace {

// The level is right-aligned in five columns after one space, so `INFO` and `WARN` show two spaces
// and `ERROR` one. Fields follow the message in the order given.
TEST(LogLineTest, PlainLinesMatchTheFixedLayout) {
    const std::string ts = "2026-01-02T03:04:05.000006Z";
    EXPECT_EQ(format_line(ts, Level::Info, "murmo_lib::config::store", "saved", {}, false),
              "2026-01-02T03:04:05.000006Z  INFO murmo_lib::config::store: saved\n");
    EXPECT_EQ(format_line(ts, Level::Warn, "murmo_lib", "w", {}, false), ts + "  WARN murmo_lib: w\n");
    EXPECT_EQ(format_line(ts, Level::Error, "t", "e", {}, false), ts + " ERROR t: e\n");
    EXPECT_EQ(format_line(ts, Level::Debug, "t", "d", {}, false), ts + " DEBUG t: d\n");
    EXPECT_EQ(format_line(ts, Level::Trace, "t", "x", {{"count", "3"}, {"path", "/a"}}, false),
              ts + " TRACE t: x count=3 path=/a\n");
}

TEST(LogLineTest, ColouredLevels) {
    auto line = format_line("T", Level::Error, "t", "m", {}, true);
    EXPECT_NE(line.find("\x1b[31mERROR"), std::string::npos);
    // The padding space sits inside the coloured part: the escape comes before ` INFO`, not
    // between the space and the word.
    EXPECT_NE(format_line("T", Level::Info, "t", "m", {}, true).find("\x1b[32m INFO"), std::string::npos);
    EXPECT_NE(format_line("T", Level::Trace, "t", "m", {}, true).find("\x1b[35mTRACE"), std::string::npos);
}

TEST(LogLineTest, TimestampHasMicroseconds) {
    auto ts = utc_timestamp_now();
    // Ten characters of date, `T`, eight of time, a point, six digits and `Z`: 10 + 1 + 8 + 1 + 6
    // + 1 = 27, which puts `T` at index 10 and the point at 19.
    ASSERT_EQ(ts.size(), 27u) << ts;
    EXPECT_EQ(ts[10], 'T');
    EXPECT_EQ(ts[19], '.');
    EXPECT_EQ(ts.back(), 'Z');
}

TEST(LogFilterTest, DirectivesMatchTargetPrefixes) {
    auto defaults = parse_filter(kDefaultDirective).value();
    auto session_only = parse_filter("murmo_lib::session=trace").value();
    struct Case {
        // Held by reference, so the parsed filters above must outlive the table.
        const Filter& filter;
        Level level;
        std::string target;
        bool allowed;
    };
    // Without a bare level, a target that no directive covers is dropped even at Error.
    const Case cases[] = {
        {defaults, Level::Debug, "murmo_lib::config::store", true},
        {defaults, Level::Trace, "murmo_lib::config::store", false},
        {defaults, Level::Error, "hyper::client", false},
        {session_only, Level::Trace, "murmo_lib::session::manager", true},
        {session_only, Level::Error, "murmo_lib::config::store", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(filter_allows(c.filter, c.level, c.target), c.allowed) << c.target;
    }
    // The bare `warn` covers targets without a directive of their own, so `murmo_lib::config`
    // drops Info while `murmo_lib::stt` lets Debug through.
    auto mixed = parse_filter("warn,murmo_lib::stt=debug").value();
    EXPECT_TRUE(filter_allows(mixed, Level::Debug, "murmo_lib::stt::engine"));
    EXPECT_FALSE(filter_allows(mixed, Level::Info, "murmo_lib::config"));
    EXPECT_TRUE(filter_allows(mixed, Level::Warn, "other"));
}

TEST(LogFilterTest, EventsWithFieldsPassTheFilterToo) {
    test::TempDir home;
    test::ScopedEnv home_env("HOME", home.path().string());
    test::ScopedEnv filter("MURMO_LOG", "murmo_lib::session=trace");
    test::ScopedEnv colour("NO_COLOR", "1");
    init_from_environment();
    write(Level::Info, "murmo_lib::config::store", "dropped", {{"config_path", "/x"}});
    write(Level::Info, "murmo_lib::session::manager", "kept", {{"id", "1"}});
    auto content = test::read_file(home.path() / "murmo.log");
    EXPECT_EQ(content.find("dropped"), std::string::npos);
    EXPECT_NE(content.find("kept id=1"), std::string::npos);
}

TEST(LogFilterTest, BadDirectivesAreRejectedWhole) {
    // The last text starts with a well-formed directive, which is not kept on its own: one bad
    // part fails the whole text.
    for (const char* bad : {"", "murmo=loud", "=debug", "a b=info", "murmo=debug,,x=nope"}) {
        EXPECT_FALSE(parse_filter(bad)) << bad;
    }
}

TEST(LogPathTest, FollowsHome) {
    struct Case {
        std::optional<std::string> home;
        std::string path;
    };
    // A trailing slash is not doubled, and a HOME that is not valid UTF-8 gives the same path as
    // an unset one.
    const Case cases[] = {
        {std::nullopt, "/tmp/murmo.log"},
        {"", "murmo.log"},
        {"/home/u", "/home/u/murmo.log"},
        {"/home/u/", "/home/u/murmo.log"},
        {std::string("/home/\xff"), "/tmp/murmo.log"},
    };
    for (const auto& c : cases) {
        test::ScopedEnv home("HOME", c.home);
        EXPECT_EQ(log_file_path(), c.path);
    }
}

TEST(LogFileTest, ALinkPlantedAtThePathIsRefused) {
    test::TempDir dir;
    auto target = dir.path() / "victim";
    test::write_file(target, "precious");
    std::filesystem::create_symlink(target, dir.path() / "murmo.log");
    test::ScopedEnv home("HOME", dir.path().string());
    auto setup = init_from_environment();
    EXPECT_FALSE(setup.file_opened);
    EXPECT_EQ(test::read_file(target), "precious");
}

TEST(LogFileTest, WithoutAFileLinesGoToStandardOutputOnly) {
    test::TempDir dir;
    // The folders do not exist, so the log file cannot be created.
    test::ScopedEnv home("HOME", (dir.path() / "missing" / "deeper").string());
    test::ScopedEnv colour("NO_COLOR", "1");
    auto out_path = dir.path() / "stdout.txt";
    auto err_path = dir.path() / "stderr.txt";
    // Keep copies of the real streams: the redirection below replaces both descriptors for the
    // whole process, including the test runner's own output.
    int saved_out = ::dup(STDOUT_FILENO);
    int saved_err = ::dup(STDERR_FILENO);
    int out = ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int err = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(out, STDOUT_FILENO);
    ::dup2(err, STDERR_FILENO);
    auto setup = init_from_environment();
    // The line must reach the descriptor before the streams are put back; text still buffered
    // would land in the real output and the file would lack it.
    info("murmo_lib::test", "hello {}", 42);
    ::dup2(saved_out, STDOUT_FILENO);
    ::dup2(saved_err, STDERR_FILENO);
    ::close(out);
    ::close(err);
    EXPECT_FALSE(setup.file_opened);
    auto written = test::read_file(out_path);
    EXPECT_NE(written.find(" INFO murmo_lib::test: hello 42\n"), std::string::npos) << written;
    EXPECT_EQ(written.find("Logging to"), std::string::npos);
    EXPECT_EQ(test::read_file(err_path), "");
}

}  // namespace
}  // namespace murmo::log
