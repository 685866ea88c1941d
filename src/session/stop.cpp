// The stop of a session: from recording to the finished text (or a chat reply), through the
// drain of the pipeline, the processing steps, the ready event, the dictionary's use counts
// and the session record.

#include <fmt/format.h>

#include <utility>

#include "base/logging.hpp"
#include "config/store/store.hpp"
#include "dictionary/frequency.hpp"
#include "session/manager.hpp"

namespace murmo::session {

namespace {

constexpr const char* kTarget = "murmo_lib::session::manager";

long long whole_seconds(std::chrono::milliseconds duration) {
    return std::chrono::duration_cast<std::chrono::seconds>(duration).count();
}

// Seconds since the recording began; none when no start instant was stored. The slot is
// left empty.
std::optional<double> take_duration(state::AppState& state) {
    std::optional<std::chrono::steady_clock::time_point> started;
    {
        auto slot = state.recording_started_at->lock();
        started = std::exchange(*slot, std::nullopt);
    }
    if (!started) return std::nullopt;
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - *started).count();
}

// A stop right after a start finds the pipeline still being built: it waits for the build,
// but not for ever.
void wait_for_pipeline_ready(state::AppState& state, std::chrono::milliseconds limit) {
    if (state.pipeline_ready->wait_until([](bool ready) { return ready; }, limit)) return;
    log::warn(kTarget, "Timed out waiting for pipeline ready ({} s), proceeding without drain", whole_seconds(limit));
}

// Stops capture, lets the pipeline recognise what it still holds and waits until the last
// recognised piece is in the transcript. The forwarder ends once the last recogniser has
// closed its channel, so the pipeline stays in hand until then: a recogniser that overran
// the drain still delivers. Past the forwarder's limit both are given up on.
void finish_pipeline(state::AppState& state, const StopLimits& limits) {
    std::optional<PipelineHandle> pipeline;
    {
        auto slot = state.pipeline->lock();
        pipeline = std::exchange(*slot, std::nullopt);
    }
    std::vector<runtime::TaskHandle> overrunning;
    if (pipeline) overrunning = pipeline->drain(limits.drain_per_task);
    {
        // Held while waiting: a cancel that wants to abort the forwarder waits for this stop.
        auto slot = state.transcript_forwarder->lock();
        if (auto forwarder = std::exchange(*slot, std::nullopt); forwarder && !forwarder->wait_for(limits.forwarder_wait)) {
            log::warn(kTarget, "transcript forwarder still running after {} s, aborting",
                      whole_seconds(limits.forwarder_wait));
            forwarder->abort();
            for (const auto& task : overrunning) task.abort();
        }
    }
    pipeline.reset();  // closes the pipeline's channels
}

// Counts the dictionary words the dictated text holds and saves the new counts. The
// settings lock is held throughout, so no settings update slips in between count and save.
void update_frequencies(state::AppState& state, const std::string& polished_text) {
    auto settings = state.config->lock();
    const auto hits = dictionary::frequency::count_hits(polished_text, settings->dictionary.words);
    if (hits.empty() || !dictionary::frequency::increment_frequencies(settings->dictionary.words, hits)) return;
    // A failed save keeps the new counts in memory; the next successful save writes them.
    if (auto saved = config::store::save_config(state.app_data_dir, *settings); !saved) {
        log::warn(kTarget, "save_config after frequency update failed: {}", saved.error().to_string());
    }
}

}  // namespace

Result<std::string> SessionManager::stop(const StopLimits& limits) {
    // Both flags were set by the start of this recording; read once, before anything waits.
    const bool chat = state_->chat_mode_active->load();
    const bool translation_requested = state_->translation_requested->load();

    SessionEvent processing;
    processing.state = SessionState::Processing;
    processing.is_chat = chat;  // a spoken chat stays in the chat window
    // Check and move in one hold: of two stops racing here exactly one goes on.
    if (auto moved = transition_from(SessionState::Recording, processing, "Cannot stop session from state: {}");
        !moved) {
        return fail(std::move(moved.error()));
    }
    // This recording's id, before anything waits: once the text is ready the next session may
    // start and store its own while this stop still counts and records.
    const auto session_id = state_->last_session_id->copy();
    const auto duration = take_duration(*state_);
    wait_for_pipeline_ready(*state_, limits.ready_wait);
    finish_pipeline(*state_, limits);
    const std::string raw = state_->transcript->copy();

    if (chat) {
        auto outcome = apply_chat_standalone(app_, state_, raw);
        SessionEvent ready;
        ready.state = SessionState::Ready;
        ready.polished_text = outcome.reply;
        ready.is_chat = true;
        ready.chat_history = std::move(outcome.history);
        ready.duration_seconds = duration;
        if (auto shown = transition_with_event(ready); !shown) return fail(std::move(shown.error()));
        if (auto idle = transition(SessionState::Idle); !idle) return fail(std::move(idle.error()));
        record_session_data(session_id, duration, raw, outcome.reply, outcome.reply, "chat", true);
        return std::move(outcome.reply);
    }

    const std::string polished = apply_polish_if_enabled(raw);
    std::string final_text = apply_translation_if_enabled(polished);
    SessionEvent ready;
    ready.state = SessionState::Ready;
    ready.polished_text = final_text;
    ready.duration_seconds = duration;
    if (auto shown = transition_with_event(ready); !shown) return fail(std::move(shown.error()));
    update_frequencies(*state_, polished);
    record_session_data(session_id, duration, raw, polished, final_text,
                        translation_requested ? "translation" : "dictation", true);
    return final_text;
}

}  // namespace murmo::session
