#pragma once
// The session's operations over the shared state: the state transitions, start and cancel,
// and the recogniser settings a start builds.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "config/types/app_config.hpp"
#include "error/app_error.hpp"
#include "framework/app.hpp"
#include "session/types.hpp"
#include "state/app_state.hpp"
#include "stt/types.hpp"
#include "vad/types.hpp"

namespace murmo::session {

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

    vad::VadConfig build_vad_config() const;
    stt::SttConfig build_stt_config(const config::AppConfig& settings) const;

private:
    framework::App& app_;
    std::shared_ptr<state::AppState> state_;
};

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
