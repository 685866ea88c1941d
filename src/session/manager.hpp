#pragma once
// The session's operations over the shared state: the state transitions, start, stop and
// cancel, the text processing of a stop, the session record, the chat turn, and the
// recogniser settings a start builds.

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/types/app_config.hpp"
#include "context/window_context.hpp"
#include "error/app_error.hpp"
#include "framework/app.hpp"
#include "session/types.hpp"
#include "state/app_state.hpp"
#include "stt/types.hpp"
#include "tools/confirm.hpp"
#include "vad/types.hpp"

namespace murmo::session {

// How long a stop waits for each of the things it cannot hurry.
struct StopLimits {
    // For the background build to report (a stop right after a start).
    std::chrono::milliseconds ready_wait{15'000};
    // For each pipeline task to finish the last audio once capture has stopped.
    std::chrono::milliseconds drain_per_task{10'000};
    // For the last recognised pieces to reach the transcript after the drain. A recogniser
    // that is still not done then is given up on, so a stop never hangs in processing.
    std::chrono::milliseconds forwarder_wait{30'000};
};

// Every operation on the session goes through a fresh view: the application handle and the
// shared state. It owns nothing and keeps nothing; background tasks copy the slots they need.
class SessionManager {
public:
    SessionManager(framework::App& app, std::shared_ptr<state::AppState> state)
        : app_(app), state_(std::move(state)) {}

    VoidResult transition(SessionState state);
    VoidResult transition_with_text(SessionState state, std::optional<std::string> text);
    // The one place a state change is logged and announced: the event leaves while the state
    // lock is held, so events reach the pages in the order the states were stored.
    VoidResult transition_with_event(const SessionEvent& event);
    // The same, only from the state `from`, checked in the same hold of the lock; otherwise
    // refused with AppError::Session of `refusal` around the current state's display name,
    // and nothing changes.
    VoidResult transition_from(SessionState from, const SessionEvent& event, std::string_view refusal);

    // Idle to recording, then the pipeline is built in the background. Only the request's
    // translation and chat switches steer anything.
    VoidResult start(const SessionConfig& request);
    // Abandons whatever session exists and returns to idle; never refused.
    VoidResult cancel();
    // Recording to processing, the last of the speech recognised, then a chat turn or the
    // dictation's text (polished, translated), announced as ready and recorded. Gives the
    // text; fails only from a state other than recording or when a transition fails.
    Result<std::string> stop(const StopLimits& limits = {});

    // The two processing steps of a dictation. Neither fails: a step that cannot run, or
    // fails, logs why and gives its input back.
    std::string apply_polish_if_enabled(const std::string& raw_transcript);
    std::string apply_translation_if_enabled(const std::string& text);

    // Writes the session record and fills the last-session slots; logs a failure and goes on.
    // `session_id` is the id the session's start stored, taken when its stop began: the next
    // session may have stored its own by the time the record is written.
    void record_session_data(const std::optional<std::string>& session_id, std::optional<double> duration_seconds,
                             const std::string& raw_text,
                             const std::string& polished_text, const std::string& final_text, std::string_view mode,
                             bool injection_success);

    // Stores `to` when the state is `from`, in one hold of the lock, without a log line or an
    // event; otherwise gives the current state and changes nothing.
    std::optional<SessionState> store_from(SessionState from, SessionState to);
    // Stores the state without a log line or an event.
    void store(SessionState state);

    vad::VadConfig build_vad_config() const;
    stt::SttConfig build_stt_config(const config::AppConfig& settings) const;

private:
    framework::App& app_;
    std::shared_ptr<state::AppState> state_;
};

// --- Text processing ---------------------------------------------------------------------

// Every "  \n" becomes "\n", then every "\r\n" becomes "\n", then the line feeds at the
// very end go (only line feeds).
std::string normalize_newlines(std::string_view text);

// The dictionary as the polish prompt lists it: most frequent first (ties keep their order),
// "text（description）" when there is a description, "⚡" before a word used 5 times or more.
std::vector<std::string> dictionary_hint_list(const std::vector<config::DictionaryWord>& words);

// "## 当前上下文\n- 应用：{name}" for the application the session started in; none when
// its name is unknown.
std::optional<std::string> window_hint(const std::optional<context::WindowContext>& context);

// Which recogniser the record names: "volc", "whisper" or "sensevoice".
std::string stt_provider_name(const config::AppConfig& settings);

// --- Chat ----------------------------------------------------------------------------------

// The system prompt of a chat without tools.
std::string_view plain_chat_prompt();

// "（AI 回答失败：{}）" around a failure's text.
std::string chat_failure_reply(std::string_view failure);

struct ChatOptions {
    // How long a dangerous tool waits for the user's consent.
    std::chrono::milliseconds confirm_wait = tools::kConfirmWait;
};

struct ChatOutcome {
    std::string reply;
    std::vector<ChatTurn> history;  // the whole conversation after the turn
};

// One chat turn on the user's text, shared by a spoken and a typed question. Always yields
// a reply: the answer, "" when the user aborted, the question itself without credentials, or
// the failure text; only an answer joins the history after the question.
ChatOutcome apply_chat_standalone(framework::App& app, const std::shared_ptr<state::AppState>& state,
                                  const std::string& text, const ChatOptions& options = {});

// --- Recogniser settings of a start ----------------------------------------------------

// The Silero model file under <app data>/models when it is installed, else the stub.
vad::VadConfig build_vad_config(const std::filesystem::path& app_data_dir);

struct RecogniserSettings {
    stt::SttConfig config;
    // Why the cloud endpoint could not be resolved (the session then connects to the
    // fallback endpoint and fails there); reported as the session's recogniser failure.
    std::optional<AppError> endpoint_error;
};

// Cloud when `stt.provider` is "volc" and the cloud recogniser is enabled, else local.
RecogniserSettings build_recogniser_settings(const config::AppConfig& settings, const std::filesystem::path& app_data_dir);
stt::SttConfig build_stt_config(const config::AppConfig& settings, const std::filesystem::path& app_data_dir);

// The first entry of the folder, by name in ascending byte order, whose name contains the
// pattern; none when nothing matches or the folder cannot be listed.
std::optional<std::filesystem::path> find_file_matching(const std::filesystem::path& folder, std::string_view pattern);

struct WhisperFiles {
    std::filesystem::path encoder;
    std::filesystem::path decoder;
    std::filesystem::path tokens;
};
// An encoder and a decoder (".onnx") of one precision, the int8 pair when both are there,
// else the plain pair, and a tokens ".txt"; none unless all three are found.
std::optional<WhisperFiles> pick_whisper_files(const std::filesystem::path& folder);

}  // namespace murmo::session
