#pragma once
// One session's capture-to-transcript pipeline. Local recognition: the capture thread feeds
// the voice-detection task, whose speech segments feed the recogniser task. Cloud
// recognition: the capture thread feeds the cloud streaming task. Either way the last stage
// sends transcript chunks on a bounded channel whose receiving end goes back to the caller.
// Building it waits for the microphone and may load a model: run it on the blocking pool.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "error/app_error.hpp"
#include "platform/audio_input/audio_input.hpp"
#include "session/pipeline_handle.hpp"
#include "stt/engine.hpp"
#include "stt/pipeline.hpp"
#include "stt/types.hpp"
#include "vad/types.hpp"

namespace murmo::session::pipeline {

inline constexpr std::size_t kAudioCapacity = 64;
inline constexpr std::size_t kSegmentCapacity = 16;
inline constexpr std::size_t kTranscriptCapacity = 16;
// How long a start waits for the microphone to open.
inline constexpr std::chrono::seconds kCaptureInitLimit{10};
// How often the capture thread looks at the stop flag, also while the next stage is full.
inline constexpr std::chrono::milliseconds kCapturePoll{100};

using TranscriptReceiver = std::shared_ptr<stt::TranscriptChannel>;

// Told once, on the stage's own thread, when the recogniser stage ends in failure (and the
// session therefore gets no text from it). Not told when the pipeline was dropped.
using RecogniserFailed = std::function<void(const AppError& error)>;

struct Started {
    PipelineHandle handle;
    TranscriptReceiver transcripts;
    // The local recogniser in use, for the next session to reuse; null for the cloud one.
    std::shared_ptr<stt::SttEngine> engine;
};

// Starts the pipeline on the given audio host (kept alive by the capture thread). `cached` is the previous session's local
// recogniser, used again when it was made for the same model and language.
Result<Started> start(const vad::VadConfig& vad_config, stt::SttConfig stt_config,
                      const std::optional<std::string>& device_name, std::uint32_t target_rate,
                      std::shared_ptr<stt::SttEngine> cached,
                      std::shared_ptr<platform::audio_input::AudioHost> host,
                      RecogniserFailed on_recogniser_failed = {});

// Whether a cached recogniser serves these settings: the same model id and the language a
// freshly made one would carry (the raw setting for Whisper, the normalised one otherwise),
// and a real model where the settings now name one (a stub kept from before the model was
// installed is not).
bool can_reuse(const stt::SttEngine& cached, const stt::SttConfig& config);

}  // namespace murmo::session::pipeline
