/*
 * Moves the session between its states and starts or abandons the work behind it. Each transition
 * stores the new state and emits its event under the state lock. A start claims the idle state,
 * resets the shared slots and hands copies of them to a background task; a cancel empties those
 * slots and returns to idle. The session generation ties the two together: both raise it, so a
 * build can tell whether it still belongs to the current session.
 */
#include "session/manager.hpp"

#include <fmt/format.h>

#include <random>
#include <utility>

#include "base/logging.hpp"
#include "session/hooks.hpp"
#include "session/start_task.hpp"

namespace murmo::session {

namespace {

constexpr const char* kTarget = "murmo_lib::session::manager";
// How long a cancel waits for a pipeline still being built before throwing it away.
constexpr std::chrono::seconds kCancelReadyWait{2};

// A random version-4 UUID in lower-case hyphenated form.
std::string new_session_id() {
    static thread_local std::mt19937_64 generator{std::random_device{}()};
    std::uint64_t high = generator();
    std::uint64_t low = generator();
    // The third group always starts with 4 and the fourth with 8, 9, a or b: a high half of
    // 1122334455667788 becomes 1122334455664788 and prints as 11223344-5566-4788.
    high = (high & 0xffffffffffff0fffULL) | 0x0000000000004000ULL;  // version 4
    low = (low & 0x3fffffffffffffffULL) | 0x8000000000000000ULL;    // RFC 4122 variant
    return fmt::format("{:08x}-{:04x}-{:04x}-{:04x}-{:012x}", high >> 32, (high >> 16) & 0xffff, high & 0xffff,
                       low >> 48, low & 0xffffffffffffULL);
}

std::optional<std::string> chosen_device(const config::AppConfig& settings) {
    const auto& device = settings.audio.device_id;
    // A missing id and an empty one both mean that no device was chosen.
    if (!device || device->empty()) return std::nullopt;
    return device;
}

}  // namespace

VoidResult SessionManager::transition(SessionState state) { return transition_with_text(state, std::nullopt); }

VoidResult SessionManager::transition_with_text(SessionState state, std::optional<std::string> text) {
    SessionEvent event;
    event.state = state;
    event.polished_text = std::move(text);
    return transition_with_event(event);
}

VoidResult SessionManager::transition_with_event(const SessionEvent& event) {
    // The old state is logged but not checked, so any state can be replaced, even by itself;
    // cancel() relies on this.
    auto current = state_->session_state->lock();
    log::info(kTarget, "Session state: {} -> {}", display_name(*current), display_name(event.state));
    *current = event.state;
    app_.emit("session:state_changed", to_json(event));
    return {};
}

VoidResult SessionManager::transition_from(SessionState from, const SessionEvent& event, std::string_view refusal) {
    auto current = state_->session_state->lock();
    // The refusal is a format string known only at run time, hence fmt::runtime; it may hold one
    // {} at most, since a second would find no argument and throw.
    if (*current != from) return fail(AppError::session(fmt::format(fmt::runtime(refusal), display_name(*current))));
    log::info(kTarget, "Session state: {} -> {}", display_name(*current), display_name(event.state));
    *current = event.state;
    app_.emit("session:state_changed", to_json(event));
    return {};
}

VoidResult SessionManager::start(const SessionConfig& request) {
    SessionEvent recording;
    recording.state = SessionState::Recording;
    // A spoken chat shows in the chat window from its first event on.
    recording.is_chat = request.enable_chat;
    // Claims the session before anything else is touched: of two starts at once only one finds it
    // idle, and the other returns with the slots below unchanged.
    if (auto moved = transition_from(SessionState::Idle, recording, "Cannot start session from state: {}"); !moved) {
        return moved;
    }
    state_->recording_started_at->set(std::chrono::steady_clock::now());
    state_->last_session_id->set(new_session_id());
    state_->transcript->set(std::string());
    // Lowered before the new build is spawned, so that a ready flag left by the last session does
    // not end a wait meant for this one.
    state_->pipeline_ready->send(false);
    // fetch_add gives the old value: with the counter at 4 this start gets generation 5, which is
    // also what the counter now holds.
    const std::uint64_t generation = state_->session_generation->fetch_add(1) + 1;
    state_->monitor_generation->fetch_add(1);

    const config::AppConfig settings = state_->config->copy();
    auto recogniser = build_recogniser_settings(settings, state_->app_data_dir);
    const bool cloud = std::holds_alternative<stt::CloudProvider>(recogniser.config.provider);
    log::write(log::Level::Info, kTarget, "STT provider resolved",
               {{"configured", settings.stt.provider}, {"active", cloud ? "volc_asr (cloud)" : "sensevoice (local)"}});

    // The task gets the shared slots themselves and not this manager, which may be gone before the
    // build ends. The application is passed as a plain pointer and has to outlive the task.
    StartTask task;
    task.app = &app_;
    task.session_state = state_->session_state;
    task.pipeline = state_->pipeline;
    task.transcript = state_->transcript;
    task.transcript_forwarder = state_->transcript_forwarder;
    task.pipeline_ready = state_->pipeline_ready;
    task.session_generation = state_->session_generation;
    task.stt_engine_cache = state_->stt_engine_cache;
    task.vad = session::build_vad_config(state_->app_data_dir);
    task.stt = std::move(recogniser.config);
    task.endpoint_error = std::move(recogniser.endpoint_error);
    task.device_name = chosen_device(settings);
    task.generation = generation;
    task.audio_host = desktop_hooks().audio_host();
    spawn_start_task(std::move(task));
    return {};
}

VoidResult SessionManager::cancel() {
    // A build still running finds a changed generation and throws its pipeline away.
    state_->session_generation->fetch_add(1);
    (void)state_->pipeline_ready->wait_until([](bool ready) { return ready; }, kCancelReadyWait);
    // The result of the wait is ignored: ready or timed out, whatever the slot holds now is taken.
    // Taking it leaves the slot empty, so a second cancel finds nothing to stop.
    std::optional<PipelineHandle> pipeline;
    {
        auto slot = state_->pipeline->lock();
        pipeline = std::exchange(*slot, std::nullopt);
    }
    pipeline.reset();  // stops capture and aborts the pipeline's tasks, outside the lock
    std::optional<runtime::TaskHandle> forwarder;
    {
        auto slot = state_->transcript_forwarder->lock();
        forwarder = std::exchange(*slot, std::nullopt);
    }
    // Stopped before the transcript is cleared; in the other order a running forwarder could still
    // add text to the emptied transcript.
    if (forwarder) forwarder->abort();
    state_->transcript->set(std::string());
    // Idle comes last, so that after a running session start() is refused until the old pipeline
    // is gone.
    return transition(SessionState::Idle);
}

// The session:: qualifier is needed: without it the name would find this member, which takes no
// argument.
vad::VadConfig SessionManager::build_vad_config() const { return session::build_vad_config(state_->app_data_dir); }

stt::SttConfig SessionManager::build_stt_config(const config::AppConfig& settings) const {
    return session::build_stt_config(settings, state_->app_data_dir);
}

}  // namespace murmo::session
