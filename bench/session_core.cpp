// Dictation session figures (re-runs itself on a private Xvfb display when none is set):
//   1. an XTest key press of the dictation hotkey → `hotkey:toggle_pressed` emitted;
//   2. `start_session` → pipeline ready with a cached local recogniser, next to opening the
//      capture source alone, in the same run (each session records for a second);
//   3. the pipeline's stop flag → the microphone closed.
//
//   bench_session_core [runs]

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "audio/capture.hpp"
#include "hotkey/registration.hpp"
#include "lib/command_table.hpp"
#include "platform/global_shortcuts/x11_global_shortcuts.hpp"
#include "session/hooks.hpp"
#include "session/pipeline.hpp"
#include "session/session_fixtures.hpp"
#include "state/app_state.hpp"
#include "support/headless_app.hpp"
#include "figures.hpp"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace {

using namespace murmo;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

using murmo::bench::ms;
using murmo::bench::Stats;
using murmo::bench::stats;

// Flushed after each row, so a finished figure shows at once even when the output goes to a pipe
// and the next benchmark runs for a while.
void print(const char* what, const Stats& s, const char* target) {
    std::printf("  %-44s median %7.2f ms  (min %.2f, max %.2f)  %s\n", what, s.median, s.min, s.max, target);
    std::fflush(stdout);
}

// 1. Key press to event.
void bench_hotkey(int runs) {
    test::HeadlessApp app;
    app.app().register_plugin(platform::global_shortcuts::make_x11_global_shortcuts());
    std::mutex mutex;
    std::condition_variable arrived;
    // Empty means that this round's event has not arrived yet. The observer and the loop below
    // share it under the mutex.
    std::optional<Clock::time_point> pressed_at;
    // The observer takes the time itself, so the delay in waking the waiting loop does not count
    // towards the sample.
    app.app().add_event_observer([&](const auto&, const std::string& event, const auto&) {
        if (event != "hotkey:toggle_pressed") return;
        std::lock_guard lock(mutex);
        pressed_at = Clock::now();
        arrived.notify_all();
    });
    config::HotkeyConfig hotkeys;
    hotkeys.toggle_translate.clear();
    hotkeys.toggle_chat.clear();
    // A returned text is the failure; an empty result means the hotkeys are registered.
    if (auto failed = hotkey::do_register_hotkeys(app.app(), hotkeys)) {
        std::printf("  hotkey: %s\n", failed->c_str());
        return;
    }
    Display* display = XOpenDisplay(nullptr);
    // XTest sends keycodes, which depend on the keyboard mapping of the display, so they are
    // looked up from the keysyms.
    const KeyCode alt = XKeysymToKeycode(display, XK_Alt_L);
    const KeyCode period = XKeysymToKeycode(display, XK_period);
    std::vector<double> samples;
    // Ten presses per run: the default of 5 gives 50 presses.
    for (int i = 0; i < runs * 10; ++i) {
        XTestFakeKeyEvent(display, alt, True, CurrentTime);
        // Waits until the server has handled the Alt press, so that the modifier is already down
        // and its cost stays out of the timed part.
        XSync(display, False);
        {
            // Cleared before the period key goes down. A stamp left from the round before would
            // end the wait at once and give a negative time.
            std::lock_guard lock(mutex);
            pressed_at.reset();
        }
        const auto sent = Clock::now();
        XTestFakeKeyEvent(display, period, True, CurrentTime);
        // Pushes the buffered press out without waiting for an answer; an XSync here would put a
        // round trip into the measured path.
        XFlush(display);
        {
            std::unique_lock lock(mutex);
            // The predicate also covers an event that came before the wait began. A press without
            // an event within 2 s adds no sample, so a timeout does not distort the median.
            if (arrived.wait_for(lock, 2s, [&] { return pressed_at.has_value(); })) samples.push_back(ms(*pressed_at - sent));
        }
        // Both keys go up again before the next round, or its presses would reach the server as
        // keys already held.
        XTestFakeKeyEvent(display, period, False, CurrentTime);
        XTestFakeKeyEvent(display, alt, False, CurrentTime);
        XSync(display, False);
        std::this_thread::sleep_for(20ms);
    }
    XCloseDisplay(display);
    print("XTest press -> hotkey:toggle_pressed", stats(samples), "(target: median < 5 ms)");
}

// 2. start_session to ready with a cached recogniser, against the capture source alone.
void bench_start(int runs) {
    test::TempDir dir;
    test::install_models(dir.path());
    auto settings = config::AppConfig::defaults();
    settings.stt.provider = "local";
    auto state = state::AppState::create(settings, dir.path());
    test::HeadlessApp app;
    app.app().states().manage(state);
    lib::register_commands(app.app());
    auto host = test::speech_host(1.0);
    session::DesktopHooks hooks;
    // The hook holds its own reference to the host, and sessions and bare captures open the same
    // one.
    hooks.audio_host = [host] { return host; };
    session::set_desktop_hooks(hooks);

    const Json request = {{"config", {{"mode", "toggle"}, {"enablePolish", false}}}};
    // Blocks until the pipeline reports ready, for at most 30 s.
    auto ready = [&] { return state->pipeline_ready->wait_until([](bool value) { return value; }, 30s); };
    // The first session loads the recogniser; the measured ones reuse it.
    (void)app.call("start_session", request);
    // Waiting here keeps the loading of the model out of the first measured session.
    ready();
    std::this_thread::sleep_for(1s);
    (void)app.call("cancel_session");

    std::vector<double> session_ms;
    std::vector<double> capture_ms;
    for (int i = 0; i < runs * 4; ++i) {
        auto began = Clock::now();
        (void)app.call("start_session", request);
        // The sample spans the command and the wait for the flag, so it covers readiness that
        // comes after the command has replied.
        ready();
        session_ms.push_back(ms(Clock::now() - began));
        std::this_thread::sleep_for(1s);  // a short dictation
        (void)app.call("cancel_session");

        began = Clock::now();
        // Opened after the session was cancelled, with nothing else of the loop in between. The
        // capture is dropped at the end of the round, after its time was taken.
        auto capture = audio::AudioCapture::start(*host, std::nullopt, 16000);
        capture_ms.push_back(ms(Clock::now() - began));
    }
    // Comes before the hooks are replaced, so that background work of the last session does not
    // meet the change.
    runtime::wait_idle();
    session::set_desktop_hooks({});
    auto session = stats(session_ms);
    auto capture = stats(capture_ms);
    print("start_session -> pipeline ready (cached)", session, "");
    print("AudioCapture::start alone", capture, "");
    // Subtracts one median from the other, not round by round: 32 ms and 14 ms give 18 ms.
    std::printf("  %-44s %7.2f ms  (target: <= 20 ms)\n", "difference of the medians", session.median - capture.median);
}

// 3. Stop flag to microphone closed.
void bench_stop(int runs) {
    auto host = test::speech_host(1.0);
    vad::VadConfig vad;
    vad.model_path = test::speech::vad_model_path().string();
    std::vector<double> samples;
    for (int i = 0; i < runs * 4; ++i) {
        auto started = session::pipeline::start(vad, stt::SttConfig{}, std::nullopt, 16000, nullptr, host);
        if (!started) {
            std::printf("  pipeline: %s\n", started.error().to_string().c_str());
            return;
        }
        std::this_thread::sleep_for(300ms);
        // The count grows over the rounds on the shared host, so the loop waits for a change from
        // this value and not for a fixed number.
        const int closed_before = host->microphone->closed;
        auto flagged = Clock::now();
        started->handle.drain(0ms);  // sets the flag and waits for nothing
        while (host->microphone->closed == closed_before) std::this_thread::sleep_for(200us);
        // Uses the time the microphone noted at its closing; the 200 us polling step adds nothing
        // to the sample.
        samples.push_back(ms(host->microphone->closed_at() - flagged));
    }
    runtime::wait_idle();
    print("stop flag -> microphone closed", stats(samples), "(target: < 110 ms)");
}

}  // namespace

int main(int argc, char** argv) {
    if (std::getenv("DISPLAY") == nullptr) {
        std::string wrapper = (test::source_dir() / "tests" / "support" / "with-xvfb.sh").string();
        // Resolved to the real path here, because in the script's process /proc/self/exe would
        // name the shell.
        std::string self = std::filesystem::canonical("/proc/self/exe").string();
        std::vector<char*> args{wrapper.data(), self.data()};
        for (int i = 1; i < argc; ++i) args.push_back(argv[i]);
        args.push_back(nullptr);
        // On success this replaces the process and does not return, so the lines below run only on
        // failure. The pointers lead into wrapper, self and argv, which must stay alive up to this
        // call.
        execv(args[0], args.data());
        std::perror("cannot start Xvfb");
        return 1;
    }
    // Set before the logging starts, since that reads its level from the environment.
    setenv("MURMO_LOG", "murmo=error", 1);
    log::init_from_environment(false);
    // Text that is no number gives 0 from atoi and, like a negative number, becomes 1, so the
    // loops have at least one round.
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    std::printf("== session core\n");
    bench_hotkey(runs);
    bench_start(runs);
    bench_stop(runs);
    return 0;
}
