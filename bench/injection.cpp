// bench_injection: text injection on a real X display, with the test entry program as the
// application that gets the text. Run it the way the desktop tests run:
//   tests/support/with-runtime-dir.sh dbus-run-session -- tests/support/with-xvfb.sh
//     tests/support/with-openbox.sh build/bin/bench_injection
// Prints: inject_text without the fixed pauses (median, p95); typing 200 mixed characters
// (ours beside `xdotool type`); reading the focused text (median, p95).

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <numeric>
#include <string>
#include <thread>
#include <vector>

#include "framework/plugins/layer_clipboard.hpp"
#include "injection/clipboard_injector.hpp"
#include "injection/commands.hpp"
#include "injection/focus_check.hpp"
#include "injection/keyboard_injector.hpp"
#include "platform/accessibility/atspi_accessibility.hpp"
#include "platform/clipboard/x11_clipboard.hpp"
#include "platform/key_events/xtest_key_events.hpp"
#include "platform/workspace/x11_workspace.hpp"
#include "state/app_state.hpp"
#include "support/headless_app.hpp"
#include "support/line_child.hpp"
#include "support/test_env.hpp"

namespace {

using namespace murmo;
using Clock = std::chrono::steady_clock;
using Millis = std::chrono::duration<double, std::milli>;

// Sorts its own copy and picks one value, with no averaging between neighbours. The list must hold
// at least one value, because size() - 1 is unsigned. With 20 values, p = 0.95 gives 0.95 * 19 +
// 0.5 = 18.55, so index 18, the second largest; p = 0.5 gives index 10.
double percentile(std::vector<double> values, double p) {
    std::sort(values.begin(), values.end());
    auto index = static_cast<std::size_t>(p * static_cast<double>(values.size() - 1) + 0.5);
    return values[std::min(index, values.size() - 1)];
}

// Stops at the first layer that cannot be opened, leaving the earlier ones installed; main then
// ends the run. The workspace goes in first because the accessibility options ask it for the
// frontmost process.
bool install_layers() {
    auto workspace = platform::workspace::open_x11_workspace();
    if (!workspace) return false;
    platform::workspace::install(*workspace);
    platform::key_events::install_factory([] { return platform::key_events::open_xtest_source(); });
    platform::accessibility::AtspiOptions options;
    options.active_pid = [] { return platform::workspace::frontmost_pid(); };
    auto accessibility = platform::accessibility::open_atspi(options);
    if (!accessibility) return false;
    platform::accessibility::install(*accessibility);
    return true;
}

template <class Predicate>
bool eventually(Predicate predicate) {
    // At most 200 sleeps of 25 ms, so about 5 s plus the time the predicate itself takes.
    for (int i = 0; i < 200 && !predicate(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(25));
    // The predicate runs once more even after the loop saw it succeed, so it must be repeatable
    // without side effects that matter.
    return predicate();
}

// 200 characters: Latin, Chinese, emoji and punctuation mixed.
std::string mixed_text() {
    // No piece may contain a single quote: bench_typing puts this text between single quotes in a
    // shell command.
    const std::vector<std::string> pieces = {"Hello", " ", "世界", ", ", "murmo", " ", "打字", "😀", "! ", "Ünïcode", " "};
    std::string text;
    std::size_t count = 0;
    while (count < 200) {
        for (const auto& piece : pieces) {
            for (std::size_t i = 0; i < piece.size() && count < 200;) {
                auto lead = static_cast<unsigned char>(piece[i]);
                // The lead byte of a UTF-8 sequence gives its length: 世 starts with 0xE4, so 3
                // bytes are copied and counted as one character. Stepping by whole sequences keeps
                // the cut at 200 from splitting a character.
                std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
                text += piece.substr(i, length);
                i += length;
                ++count;
            }
        }
    }
    return text;
}

void bench_inject_text(test::LineChild& entry) {
    test::HeadlessApp app;
    app.app().register_plugin(std::make_shared<framework::LayerClipboardPlugin>(
        [] { return platform::clipboard::open_x11_clipboard(); }));
    test::TempDir data;
    app.app().states().manage(state::AppState::create(config::AppConfig::defaults(), data.path()));

    std::mutex mutex;
    Millis paused{0};
    // The pause really happens, and only the requested duration is added to the tally. Whatever
    // the system oversleeps therefore stays in the measured time.
    auto pause = [&](std::chrono::milliseconds duration) {
        std::this_thread::sleep_for(duration);
        std::lock_guard lock(mutex);
        paused += duration;
    };
    auto steps = injection::commands::desktop_steps(nullptr, nullptr);
    auto environment = injection::clipboard_injector::desktop_environment();
    environment.sleep = pause;
    // Both this step and steps.wait must go through pause; a wait that bypassed it would be
    // counted as injection time.
    steps.via_clipboard = [&](const std::string& text, framework::App& target_app, std::int32_t pid) {
        return injection::clipboard_injector::inject_via_clipboard(text, target_app, pid, environment);
    };
    steps.wait = pause;
    // The handler holds steps by reference, so steps must stay alive for as long as inject_text
    // can be called.
    app.app().router().add("inject_text", framework::CommandMode::Async, [&](framework::CommandContext& context) {
        return injection::commands::inject_text(context, steps);
    });

    std::vector<double> times;
    int right = 0;
    for (int round = 0; round < 20; ++round) {
        // Empties the field so the comparison below sees this round's text alone. The round number
        // in the text also keeps an earlier insertion from passing as this one.
        entry.ask("set ");
        paused = Millis{0};
        auto start = Clock::now();
        auto reply = app.call_text("inject_text", {{"text", "中文😀 inject " + std::to_string(round)}}, "floating");
        auto total = Millis(Clock::now() - start);
        // A call of 130 ms with 100 ms of pauses counts as 30 ms.
        times.push_back((total - paused).count());
        // Success is judged by what the field holds, after the clock has stopped, so the check
        // adds nothing to the figures.
        if (entry.ask("get entry") == "TEXT:中文😀 inject " + std::to_string(round)) ++right;
    }
    std::printf("inject_text without the fixed pauses: median %.1f ms, p95 %.1f ms (%d of 20 inserted right; "
                "target under 50 ms median)\n",
                percentile(times, 0.5), percentile(times, 0.95), right);
}

void bench_typing(test::LineChild& entry) {
    auto text = mixed_text();
    entry.ask("set ");
    auto start = Clock::now();
    auto typed = injection::keyboard_injector::inject_via_keyboard(text);
    // The clock stops when the call returns; waiting for the application to show the text is left
    // out, here and for xdotool below.
    auto ours = Millis(Clock::now() - start).count();
    // Key events may still be on their way to the application, so the field is polled instead of
    // read once.
    bool ours_right = typed && eventually([&] { return entry.ask("get entry") == "TEXT:" + text; });
    std::printf("typing 200 mixed characters: %.0f chars/s (%.0f ms, %s)\n", 200.0 / (ours / 1000.0), ours,
                ours_right ? "typed right" : "typed WRONG");

    // 12 ms is xdotool's default delay between keystrokes; 1 ms shows it running much faster.
    for (const char* delay : {"12", "1"}) {
        entry.ask("set ");
        std::string command = "xdotool type --delay " + std::string(delay) + " -- '" + text + "' 2>/dev/null";
        start = Clock::now();
        // This time includes starting the shell and xdotool. A non-zero status, as when xdotool is
        // not installed, skips the polling and is reported as typed wrong.
        int status = std::system(command.c_str());
        auto theirs = Millis(Clock::now() - start).count();
        bool theirs_right = status == 0 && eventually([&] { return entry.ask("get entry") == "TEXT:" + text; });
        std::printf("xdotool type --delay %s:     %.0f chars/s (%.0f ms, %s)\n", delay, 200.0 / (theirs / 1000.0),
                    theirs, theirs_right ? "typed right" : "typed wrong");
    }
}

void bench_focused_read(test::LineChild& entry) {
    entry.ask("set " + std::string(100, 'r'));
    for (int i = 0; i < 10; ++i) (void)injection::focus_check::get_focused_text();  // warm-up
    std::vector<double> times;
    int present = 0;
    for (int i = 0; i < 200; ++i) {
        auto start = Clock::now();
        auto text = injection::focus_check::get_focused_text();
        times.push_back(Millis(Clock::now() - start).count());
        // Counts reads that returned a text, without comparing it to the 100 letters set above.
        // Reads that returned nothing still contribute their time.
        if (text) ++present;
    }
    std::printf("focused-text read: median %.2f ms, p95 %.2f ms (%d of 200 read; target under 10 ms)\n",
                percentile(times, 0.5), percentile(times, 0.95), present);
}

}  // namespace

int main() {
    if (!install_layers()) {
        std::fprintf(stderr, "needs an X display and a session bus; see the comment at the top of bench/injection.cpp\n");
        return 1;
    }
    test::LineChild entry({MURMO_TEST_ENTRY, "Bench Entry"});
    if (entry.read_line(std::chrono::seconds(15)) != "READY") {
        std::fprintf(stderr, "the test entry did not start\n");
        return 1;
    }
    // The result is deliberately not needed: if no text field gains focus within the wait, the
    // benches still run and their counts of right results show it.
    eventually([&] {
        auto focused = platform::accessibility::current()->focused_element();
        return focused && focused->text_role;
    });
    bench_inject_text(entry);
    bench_typing(entry);
    bench_focused_read(entry);
    return 0;
}
