/*
 * Drives run_with from start to exit on the headless backend and examines the exit code and the
 * log it leaves. The environment variables HOME, NO_COLOR and MURMO_LOG are set or removed through
 * scoped guards before each start, since they decide where the log goes and how it looks. One test
 * replaces the context factory with a throwing one to check the failure exit.
 */
#include <gtest/gtest.h>

#include <regex>

#include "auth/cancel_flag.hpp"
#include "framework/headless/headless_backend.hpp"
#include "lib/context.hpp"
#include "lib/run.hpp"
#include "support/test_env.hpp"

namespace murmo::lib {
namespace {

// Runs the real start-up on the headless backend and quits at once through app_exit.
int start_and_quit() {
    auto backend = std::make_unique<framework::headless::HeadlessBackend>();
    // Taken before the move below, because the options own the backend from then on while
    // before_loop still needs to reach it.
    auto* raw = backend.get();
    RunOptions options;
    options.backend = std::move(backend);
    options.before_loop = [raw](framework::App& app) {
        raw->post([&app] {
            framework::InvokeRequest request;
            request.command = "app_exit";
            app.invoke(std::move(request), [](framework::Reply) {});
        });
    };
    return run_with(std::move(options));
}

TEST(StartupTest, StartsAFreshLogFileInHome) {
    test::TempDir home;
    auto log_path = home.path() / "murmo.log";
    test::write_file(log_path, "old run\nmore old lines\n");
    test::ScopedEnv home_env("HOME", home.path().string());
    test::ScopedEnv colour("NO_COLOR", "1");
    // Unset so that the expected INFO line does not depend on the environment the tests are run
    // from.
    test::ScopedEnv filter("MURMO_LOG", std::nullopt);

    EXPECT_EQ(start_and_quit(), 0);
    EXPECT_TRUE(auth::AUTH_LOGIN_CANCEL_ON_EXIT.load());

    auto content = test::read_file(log_path);
    EXPECT_EQ(content.find("old run"), std::string::npos);
    std::regex first_line(R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{6}Z  INFO murmo_lib: Logging to stderr and (.*)\n)");
    std::smatch match;
    ASSERT_TRUE(std::regex_search(content, match, first_line)) << content;
    EXPECT_EQ(match[1].str(), log_path.string());
    // The escape character starts each terminal colour code, so its absence shows that NO_COLOR
    // reached the log file as well.
    EXPECT_EQ(content.find('\x1b'), std::string::npos);
}

// A NO_COLOR that is set but empty counts as not set, so colour codes are still written.
TEST(StartupTest, ColourStaysOnWhenNoColorIsEmpty) {
    test::TempDir home;
    test::ScopedEnv home_env("HOME", home.path().string());
    test::ScopedEnv colour("NO_COLOR", "");
    EXPECT_EQ(start_and_quit(), 0);
    EXPECT_NE(test::read_file(home.path() / "murmo.log").find('\x1b'), std::string::npos);
}

TEST(StartupTest, WithoutHomeTheLogGoesToTmp) {
    test::ScopedEnv home_env("HOME", std::nullopt);
    test::ScopedEnv colour("NO_COLOR", "1");
    EXPECT_EQ(start_and_quit(), 0);
    EXPECT_NE(test::read_file("/tmp/murmo.log").find("Logging to stderr and /tmp/murmo.log"), std::string::npos);
}

TEST(StartupDeathTest, AFailingContextEndsTheProcessWith101) {
    test::TempDir home;
    test::ScopedEnv home_env("HOME", home.path().string());
    // EXPECT_EXIT runs the block in a child process, so the exit does not end the test run, and
    // matches the text against the child's stderr.
    EXPECT_EXIT(
        {
            RunOptions options;
            options.backend = std::make_unique<framework::headless::HeadlessBackend>();
            options.make_context = []() -> framework::Context { throw std::runtime_error("broken description"); };
            run_with(std::move(options));
        },
        ::testing::ExitedWithCode(101), "generated application context failed during creation");
}

}  // namespace
}  // namespace murmo::lib
