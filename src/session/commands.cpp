/*
 * Turns the start and cancel requests of the pages into calls on SessionManager. A start passes
 * its steps in a fixed order: decode the arguments, note the target window in the shared state,
 * pass the permission checks, announce the application status, then move the session to recording.
 * The first step that fails ends the command with its error, and the later ones do not run.
 */
#include "session/commands.hpp"

#include <fmt/format.h>

#include <exception>

#include "base/logging.hpp"
#include "base/text.hpp"
#include "runtime/runtime.hpp"
#include "session/hooks.hpp"
#include "session/manager.hpp"

namespace murmo::session {

namespace {

constexpr const char* kTarget = "murmo_lib::session::commands";

// Where the text must go: the frontmost application and its window context.
void note_target(state::AppState& state, const SessionConfig& config) {
    // One copy of the hooks serves both calls, so the pid and the context come from the same set
    // even if other hooks are installed in between.
    auto hooks = desktop_hooks();
    const std::int32_t pid = hooks.frontmost_pid();
    state.target_pid->store(pid);
    log::debug(kTarget, "start_session: saved target_pid={}", pid);

    // The selected text matters only to a spoken chat.
    auto context = hooks.capture_context(pid, config.enable_chat);
    log::debug(kTarget, "start_session: context app={} title={} selected={}", base::debug_quoted(context.app_name),
               base::debug_quoted(context.window_title), context.selected_text.has_value());
    state.window_context->set(std::move(context));
    state.translation_requested->store(config.enable_translation);
    state.chat_mode_active->store(config.enable_chat);
}

// Accessibility first (it never fails), then the microphone, whose answer alone decides.
std::expected<void, framework::CommandError> pass_gate(permissions::PermissionGate& gate) {
    // The lambda holds the gate by reference, which works because get() below keeps this function
    // waiting until the checks have finished.
    auto checks = runtime::run_blocking([&gate] {
        gate.ensure_accessibility_for_injection();
        return gate.ensure_microphone_for_recording();
    });
    std::expected<void, std::string> microphone;
    // An exception thrown by the checks comes out of get() and becomes an ordinary refusal with a
    // prefix, as in "permission check failed: no answer"; a denied microphone is passed on with
    // the gate's own text.
    try {
        microphone = checks.get();
    } catch (const std::exception& failure) {
        return std::unexpected(framework::CommandError(fmt::format("permission check failed: {}", failure.what())));
    }
    if (!microphone) return std::unexpected(framework::CommandError(microphone.error()));
    return {};
}

}  // namespace

framework::CommandOutcome start_session(framework::CommandContext& context, permissions::PermissionGate& gate,
                                        const std::function<Json()>& collect_status) {
    auto config = context.args().record<SessionConfig>("config", decode_session_config);
    if (!config) return std::unexpected(config.error());
    auto state = context.state<state::AppState>();
    if (!state) return std::unexpected(state.error());

    // Comes before the gate, so a permission dialog that takes the front cannot be noted as the
    // target.
    note_target(**state, *config);
    if (auto passed = pass_gate(gate); !passed) return std::unexpected(passed.error());
    // Sent only once the gate has passed and before the state moves, so the pages get the status
    // ahead of the recording event.
    context.app().emit("app:status", collect_status());

    SessionManager manager(context.app(), *state);
    if (auto started = manager.start(*config); !started) return std::unexpected(framework::CommandError(started.error()));
    return Json(nullptr);
}

framework::CommandOutcome cancel_session(framework::CommandContext& context) {
    auto state = context.state<state::AppState>();
    if (!state) return std::unexpected(state.error());
    log::info(kTarget, "cancel_session invoked");
    if (auto cancelled = cancel(context.app(), *state); !cancelled) {
        return std::unexpected(framework::CommandError(cancelled.error()));
    }
    return Json(nullptr);
}

VoidResult cancel(framework::App& app, std::shared_ptr<state::AppState> state) {
    // A temporary manager is enough, since the session lives in the shared state. The call can
    // block for about two seconds while a pipeline is still being built.
    return SessionManager(app, std::move(state)).cancel();
}

}  // namespace murmo::session
