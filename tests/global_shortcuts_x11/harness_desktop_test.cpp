// `murmo-harness --desktop` on the display: the stored hotkeys are grabbed for real, and a
// held dictation hotkey reaches the harness's output as exactly one press and one release.

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "support/test_env.hpp"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace murmo {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The harness with its standard input and output on pipes.
class HarnessChild {
public:
    // If a pipe cannot be made, the constructor returns with pid_ and both descriptors still -1,
    // which the other methods tolerate: poll ignores a negative descriptor, so read_until merely
    // runs to its limit.
    explicit HarnessChild(const std::vector<std::string>& words) {
        int in[2], out[2];
        if (::pipe(in) != 0 || ::pipe(out) != 0) return;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(in[0], 0);
            ::dup2(out[1], 1);
            ::close(in[1]);
            ::close(out[0]);
            // execv needs a null-terminated array of pointers; they point into the child's own
            // copy of words, and words[0] must be a full path because PATH is not searched.
            std::vector<char*> argv;
            for (const auto& word : words) argv.push_back(const_cast<char*>(word.c_str()));
            argv.push_back(nullptr);
            ::execv(argv[0], argv.data());
            ::_exit(127);
        }
        ::close(in[0]);
        ::close(out[1]);
        // The child's two ends are closed here first, since a write end left open in the parent
        // would keep read from ever reporting the end of output.
        input_ = in[1];
        output_ = out[0];
    }
    ~HarnessChild() {
        close_input();
        if (output_ >= 0) ::close(output_);
        // The guard matters because kill with -1 would signal every process the user may signal;
        // waitpid then reaps the child so no zombie stays.
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }

    void close_input() {
        if (input_ >= 0) ::close(input_);
        // Resetting to -1 lets the destructor call this again without closing a descriptor number
        // that has since been reused.
        input_ = -1;
    }

    // The output lines read until the predicate holds on one of them, the output ends or
    // the limit passes.
    std::vector<std::string> read_until(const std::function<bool(const std::string&)>& done,
                                        std::chrono::milliseconds limit) {
        auto deadline = Clock::now() + limit;
        while (Clock::now() < deadline) {
            // Buffered lines are used up before polling, so text behind a matching line stays in
            // pending_ for the next call.
            auto newline = pending_.find('\n');
            if (newline != std::string::npos) {
                lines_.push_back(pending_.substr(0, newline));
                pending_.erase(0, newline + 1);
                if (done(lines_.back())) break;
                continue;
            }
            pollfd fd{output_, POLLIN, 0};
            // The 50 ms slices let the loop recheck the deadline while the harness is silent.
            if (::poll(&fd, 1, 50) <= 0) continue;
            char buffer[4096];
            auto got = ::read(output_, buffer, sizeof buffer);
            if (got <= 0) break;
            pending_.append(buffer, static_cast<std::size_t>(got));
        }
        // Lines pile up across calls, so a second call also returns those of the first.
        return lines_;
    }

private:
    pid_t pid_ = -1;
    int input_ = -1;
    int output_ = -1;
    std::string pending_;
    std::vector<std::string> lines_;
};

TEST(HarnessDesktop, AHeldDictationHotkeyGivesOnePressAndOneRelease) {
    test::TempDir dir;
    HarnessChild harness({(test::binary_dir() / "bin" / "murmo-harness").string(), "--desktop", "--data-dir",
                          (dir.path() / "data").string(), "--home", dir.path().string()});
    auto started = harness.read_until([](const std::string& line) { return line.find("app:ready") != std::string::npos; },
                                      20s);
    ASSERT_FALSE(started.empty());
    // The set-up hook registers the stored hotkeys right after announcing readiness.
    std::this_thread::sleep_for(500ms);

    Display* display = XOpenDisplay(nullptr);
    ASSERT_NE(display, nullptr);
    auto key = [display](KeySym sym, bool down) {
        XTestFakeKeyEvent(display, XKeysymToKeycode(display, sym), down ? True : False, CurrentTime);
        XSync(display, False);
    };
    key(XK_Alt_L, true);
    key(XK_period, true);
    // Holding the key this long gives auto-repeat time to start; repeats must not add presses.
    std::this_thread::sleep_for(1200ms);
    key(XK_period, false);
    key(XK_Alt_L, false);
    XCloseDisplay(display);
    std::this_thread::sleep_for(300ms);
    harness.close_input();

    // The predicate never holds, so reading goes on until the harness closes its output or 10 s
    // pass.
    auto lines = harness.read_until([](const std::string&) { return false; }, 10s);
    std::vector<std::string> hotkeys;
    for (const auto& line : lines) {
        if (line.find("\"hotkey:") != std::string::npos) hotkeys.push_back(line);
    }
    EXPECT_EQ(hotkeys, (std::vector<std::string>{R"({"event":"hotkey:toggle_pressed","payload":null})",
                                                 R"({"event":"hotkey:toggle_released","payload":null})"}));
}

}  // namespace
}  // namespace murmo
