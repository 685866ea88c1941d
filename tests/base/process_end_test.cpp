#include "base/process_end.hpp"

#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <thread>

namespace murmo::base {
namespace {

void report_exit_handler() { std::fputs("an exit handler ran\n", stderr); }

// The end keeps what was written to the standard streams, runs no exit handler (a thread still
// running would meet what the handlers tear down), and gives the status.
TEST(ProcessEndDeathTest, EndsWithTheStatusAndWhatWasWrittenButNoExitHandler) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            static char buffer[4096];
            std::setvbuf(stderr, buffer, _IOFBF, sizeof buffer);
            std::atexit(report_exit_handler);
            std::atomic<bool> stop{false};
            std::jthread busy([&stop] {
                while (!stop.load()) std::this_thread::yield();
            });
            std::fputs("written before the end", stderr);
            end_process(7);
        },
        ::testing::ExitedWithCode(7), "^written before the end$");
}

// A quit signal that comes while held ends nothing; the loop learns of it.
TEST(ProcessEndDeathTest, AHeldQuitSignalIsKeptForTheLoop) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    for (int signal_number : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(signal_number);
        EXPECT_EXIT(
            {
                hold_quit_signals();
                bool before = quit_signal_held();
                ::raise(signal_number);
                std::fputs(!before && quit_signal_held() ? "kept" : "not kept", stderr);
                end_process(0);
            },
            ::testing::ExitedWithCode(0), "^kept$");
    }
}

// The launcher blocks the quit signals before the exec; one sent meanwhile stays pending and
// reaches the handler once the hold is in place, which unblocks them.
TEST(ProcessEndDeathTest, AQuitSignalBlockedBeforeTheHoldIsKeptForTheLoop) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    for (int signal_number : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(signal_number);
        EXPECT_EXIT(
            {
                sigset_t quit;
                sigemptyset(&quit);
                sigaddset(&quit, signal_number);
                ::sigprocmask(SIG_BLOCK, &quit, nullptr);
                ::raise(signal_number);
                hold_quit_signals();
                sigset_t blocked;
                ::sigprocmask(SIG_BLOCK, nullptr, &blocked);
                bool unblocked = sigismember(&blocked, signal_number) == 0;
                std::fputs(quit_signal_held() && unblocked ? "kept" : "not kept", stderr);
                end_process(0);
            },
            ::testing::ExitedWithCode(0), "^kept$");
    }
}

}  // namespace
}  // namespace murmo::base
