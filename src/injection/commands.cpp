/*
 * Runs one insertion from the page's command to its reply. inject_text looks at the focused field,
 * lets insert paste or type, and compares the field's length before and after to catch a paste
 * that did nothing. The outcome is then emitted, the session reset, and on success a monitor
 * started. The desktop calls sit behind InjectSteps, so this file holds only their order and the
 * decisions between them.
 */
#include "injection/commands.hpp"

#include <fmt/format.h>

#include <thread>

#include "base/logging.hpp"
#include "injection/clipboard_injector.hpp"
#include "injection/focus_check.hpp"
#include "injection/keyboard_injector.hpp"
#include "state/app_state.hpp"

namespace murmo::injection::commands {

namespace {

using namespace std::chrono_literals;

constexpr const char* kTarget = "murmo_lib::injection::commands";
constexpr auto kPostCheckWait = 150ms;

std::string optional_text(const std::optional<std::int64_t>& length) {
    return length ? fmt::format("Some({})", *length) : std::string("None");
}

// The method reads Clipboard in each failure built here, even when the keyboard was tried as well.
InjectionResult failure(std::string error) { return {false, InjectionMethod::Clipboard, std::move(error)}; }

// Paste; type only when pasting failed and a text field has the focus: keys sent to a
// button or a list would act on it (Return presses a focused button).
InjectionResult insert(const std::string& text, framework::App& app, std::int32_t target_pid, bool text_focused,
                       const InjectSteps& steps) {
    // The paste is tried whatever the focus check said; only typing depends on it.
    auto pasted = steps.via_clipboard(text, app, target_pid);
    VoidResult typed;
    if (!pasted) {
        if (text_focused) {
            log::warn(kTarget, "Clipboard injection failed, falling back to keyboard");
            typed = steps.via_keyboard(text);
        } else {
            log::warn(kTarget, "Clipboard injection failed; no text field has the focus, so the text is not typed");
        }
    }
    // Overrides even a paste that reported success: that only means the keys went out, and without
    // a text field nothing shows that the text arrived.
    if (!text_focused) return failure("no_text_input_focused");
    return build_injection_result(pasted, typed);
}

}  // namespace

InjectSteps desktop_steps(SessionCancel cancel_session, MonitorSpawn spawn_monitor) {
    InjectSteps steps;
    steps.is_text_focused = focus_check::at_spi::is_text_focused;
    steps.focused_text_length = focus_check::get_focused_text_length;
    steps.via_clipboard = [](const std::string& text, framework::App& app, std::int32_t target_pid) {
        return clipboard_injector::inject_via_clipboard(text, app, target_pid);
    };
    steps.via_keyboard = [](const std::string& text) { return keyboard_injector::inject_via_keyboard(text); };
    steps.wait = [](std::chrono::milliseconds duration) { std::this_thread::sleep_for(duration); };
    // Either hook may be empty; inject_text tests each one before calling it.
    steps.cancel_session = std::move(cancel_session);
    steps.spawn_monitor = std::move(spawn_monitor);
    return steps;
}

framework::CommandOutcome inject_text(framework::CommandContext& context, const InjectSteps& steps) {
    // Checked before the state and the arguments are read, so a refused window has no effect on
    // the session or the clipboard.
    if (context.window_label() != kInjectingWindow) {
        return std::unexpected(framework::CommandError(
            fmt::format("inject_text not allowed on window \"{}\"", context.window_label())));
    }
    auto state = context.state<state::AppState>();
    if (!state) return std::unexpected(state.error());
    auto text = context.args().string("text");
    if (!text) return std::unexpected(text.error());
    auto& app = context.app();

    log::info(kTarget, "inject_text invoked, text_len={}", text->size());
    // Focus and length are read before the insertion, as the later comparison needs the field's
    // state from before the paste.
    bool text_focused = steps.is_text_focused();
    log::debug(kTarget, "pre-check: is_text_input_focused={}", text_focused);
    std::optional<std::int64_t> length_before;
    if (text_focused) {
        length_before = steps.focused_text_length();
        log::debug(kTarget, "pre-inject text_len_before={}", optional_text(length_before));
    }

    auto target_pid = (*state)->target_pid->load();
    auto result = insert(*text, app, target_pid, text_focused, steps);

    if (result.success && length_before) {
        steps.wait(kPostCheckWait);
        auto length_after = steps.focused_text_length();
        log::debug(kTarget, "post-inject text_len_after={}", optional_text(length_after));
        // A length of 40 before and 40 after turns the success into a failure. With 0 and 0 the
        // result stands, as it does when either length is unknown: a field that reports no length
        // is no proof of a failed paste.
        if (length_after && *length_after == *length_before && *length_before > 0) {
            log::info(kTarget, "post-check: text unchanged ({} chars), injection failed silently", *length_before);
            result = failure("text_unchanged_after_paste");
        }
    }

    // Emitted after the length check, so the event and the reply carry the same final result.
    app.emit("injection:result", to_event_payload(result, *text));

    // Runs after failures too, so the session does not stay in its finished state. An error from
    // the reset is logged and leaves the insertion's result as it is.
    if (steps.cancel_session) {
        if (auto reset = steps.cancel_session(app, *state); !reset) {
            log::warn(kTarget, "Failed to reset session state after injection: {}", reset.error().to_string());
        }
    }
    if (result.success) {
        // fetch_add returns the old value, so the + 1 gives the counter's new one: a counter at 6
        // moves to 7 and the monitor gets 7. A failed insertion leaves the counter alone.
        auto generation = (*state)->monitor_generation->fetch_add(1) + 1;
        if (steps.spawn_monitor) steps.spawn_monitor(app, *text, generation);
    }
    return framework::Payload(to_reply(result));
}

}  // namespace murmo::injection::commands
