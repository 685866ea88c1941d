/*
 * Pastes text by lending the clipboard to the target for a moment. inject_via_clipboard runs on a
 * worker thread and does the saving, writing, waiting and restoring there, while the key chord is
 * posted to the main thread and answers through a one-slot channel. The order matters: the write
 * must be readable and the target in front before the keys go out, and the restore must wait for
 * the target's fetch. Pauses between steps go through the environment's sleep, so a test can run
 * without real delays.
 */
#include "injection/clipboard_injector.hpp"

#include <fmt/format.h>

#include <mutex>
#include <thread>

#include "base/logging.hpp"
#include "runtime/channel.hpp"
#include "runtime/runtime.hpp"

namespace murmo::injection::clipboard_injector {

namespace {

using namespace std::chrono_literals;
using platform::key_events::Key;
using ReplyChannel = runtime::Channel<VoidResult>;

constexpr const char* kTarget = "murmo_lib::injection::clipboard_injector";
// With a pause of 20 ms after each read that does not match, 25 attempts give 25 * 20 = 500 ms,
// the figure the warning prints; the time of the reads themselves comes on top.
constexpr int kReadyAttempts = 25;
constexpr auto kReadyPause = 20ms;
constexpr auto kReadySettle = 30ms;
constexpr auto kActivationPause = 200ms;
constexpr auto kRestorePause = 100ms;
// After the keystroke the target fetches the text from us; restoring before that would
// paste the old content instead.
constexpr auto kFetchPatience = 1000ms;

// One paste at a time: a second one would save the first one's text as the user's.
std::mutex& clipboard_path() {
    static std::mutex mutex;
    return mutex;
}

AppError injection_error(std::string message) { return AppError::injection(std::move(message)); }

// The keystroke, on the main thread. Dropping the source releases a key still held.
VoidResult press_paste_chord(const platform::key_events::KeySourceFactory& make_source) {
    auto source = make_source();
    if (!source) return fail(injection_error(fmt::format("Failed to create key event source: {}", source.error())));
    if (auto done = (*source)->press(Key::Control); !done) return fail(injection_error(done.error()));
    if (auto done = (*source)->click(Key::V); !done) return fail(injection_error(done.error()));
    if (auto done = (*source)->release(Key::Control); !done) return fail(injection_error(done.error()));
    return {};
}

// Closes the reply channel when the paste task is dropped, whether it ran or not.
struct ReplySender {
    explicit ReplySender(std::shared_ptr<ReplyChannel> reply_channel) : channel(std::move(reply_channel)) {}
    // Each copy's destructor would close the channel, so copying is off. Owners share one sender
    // through a shared_ptr, and the channel closes when the last of them lets go.
    ReplySender(const ReplySender&) = delete;
    ReplySender& operator=(const ReplySender&) = delete;
    ~ReplySender() { channel->close(); }
    std::shared_ptr<ReplyChannel> channel;
};

// Every path waits the same 200 ms and none reports a failure: the paste goes ahead even when the
// target could not be brought back, and the final frontmost check only feeds the log.
void reactivate(const PasteEnvironment& environment, std::int32_t target_pid) {
    if (!environment.workspace) {
        log::warn(kTarget, "no X display, cannot re-activate target pid={}", target_pid);
        environment.sleep(kActivationPause);
        return;
    }
    if (environment.workspace->activate(target_pid) == platform::workspace::Activation::NotFound) {
        log::warn(kTarget, "focus restore pid={} app not found", target_pid);
        environment.sleep(kActivationPause);
        return;
    }
    environment.sleep(kActivationPause);
    bool activated = environment.workspace->frontmost_pid() == target_pid;
    log::debug(kTarget, "focus restore pid={} activated={}", target_pid, activated);
}

// Timeout means that no answer came within the limit; Closed means that the paste task went away
// without leaving one. Both become injection errors with different texts.
VoidResult await_reply(ReplyChannel& channel, std::chrono::milliseconds limit) {
    VoidResult reply;
    switch (channel.recv_for(limit, reply)) {
        case runtime::RecvStatus::Item:
            return reply;
        case runtime::RecvStatus::Timeout:
            return fail(injection_error("Main thread channel error: timed out waiting on channel"));
        case runtime::RecvStatus::Closed:
            break;
    }
    return fail(injection_error("Main thread channel error: receiving on a closed channel"));
}

}  // namespace

PasteEnvironment desktop_environment() {
    PasteEnvironment environment;
    environment.make_source = [] { return platform::key_events::make_source(); };
    environment.workspace = platform::workspace::current();
    environment.sleep = [](std::chrono::milliseconds duration) { std::this_thread::sleep_for(duration); };
    return environment;
}

// The read result is nested: the outer level says whether reading worked, the inner one whether
// there was text. Both kinds of absence come out as nullopt.
std::optional<std::string> read_clipboard(framework::App& app) {
    auto clipboard = app.plugins().clipboard;
    if (!clipboard) return std::nullopt;
    auto text = clipboard->read_text();
    if (!text) return std::nullopt;
    return *text;
}

void wait_clipboard_ready(framework::ClipboardPlugin& clipboard, const std::string& text,
                          const std::function<void(std::chrono::milliseconds)>& sleep) {
    for (int attempt = 0; attempt < kReadyAttempts; ++attempt) {
        auto current = clipboard.read_text();
        // Three tests in this order: the read worked, there is text, and it equals what was
        // written. The first match adds a 30 ms settling pause and returns; without a match the
        // function still returns normally after its warning.
        if (current && *current && **current == text) {
            sleep(kReadySettle);
            return;
        }
        sleep(kReadyPause);
    }
    log::warn(kTarget, "clipboard did not confirm write within {}ms; pasting anyway", kReadyAttempts * kReadyPause.count());
}

VoidResult inject_via_clipboard(const std::string& text, framework::App& app, std::int32_t target_pid) {
    return inject_via_clipboard(text, app, target_pid, desktop_environment());
}

VoidResult inject_via_clipboard(const std::string& text, framework::App& app, std::int32_t target_pid,
                                const PasteEnvironment& environment) {
    // Held until the restore at the end, through all the waits, so a second caller blocks for the
    // whole duration of the first paste.
    std::lock_guard one_paste(clipboard_path());
    auto clipboard = app.plugins().clipboard;
    if (!clipboard) return fail(injection_error("Failed to write to clipboard: no clipboard"));

    // Everything the clipboard offers (an image, a file list), not only its text; when that
    // cannot be read, its text.
    auto saved = clipboard->snapshot();
    // If the text cannot be read either, an empty snapshot takes its place, so the restore below
    // has a value to work with in each case.
    if (!saved) {
        auto saved_text = read_clipboard(app);
        saved = saved_text ? platform::clipboard::text_snapshot(*saved_text) : framework::ClipboardSnapshot{};
    }

    if (auto written = clipboard->write_text(text); !written) {
        return fail(injection_error(fmt::format("Failed to write to clipboard: {}", written.error())));
    }
    wait_clipboard_ready(*clipboard, text, environment.sleep);

    auto channel = std::make_shared<ReplyChannel>(1);
    if (target_pid > 0) reactivate(environment, target_pid);

    // Counted after the readiness wait and before the keystroke. Fetches made so far are thus not
    // taken for the target's, and a target that fetches at once is not missed.
    auto fetches_before = clipboard->text_fetches();
    auto sender = std::make_shared<ReplySender>(channel);
    runtime::run_on_main([sender, make_source = environment.make_source] {
        (void)sender->channel->try_send(press_paste_chord(make_source));
    });
    // Gives up this thread's share, leaving the task as the owner. If the task is dropped unrun,
    // the channel then closes and await_reply returns at once; with the share still held, it would
    // wait out the full reply limit.
    sender.reset();
    auto reply = await_reply(*channel, environment.reply_limit);

    environment.sleep(kRestorePause);
    // The 100 ms already slept count towards the patience, which leaves 1000 - 100 = 900 ms here.
    // After a failed keystroke no fetch is awaited. The result is ignored, as the saved content
    // goes back either way.
    if (reply) (void)clipboard->wait_text_fetch(fetches_before, kFetchPatience - kRestorePause);
    (void)clipboard->restore(*saved);
    // Tells whether the key chord was sent, not whether the target took the text.
    return reply;
}

}  // namespace murmo::injection::clipboard_injector
