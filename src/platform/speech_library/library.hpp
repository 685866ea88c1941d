#pragma once
// Loads the offline speech library from the bundle's private library folder with dlopen,
// checks that it is the release our declarations describe, and keeps it loaded for the
// life of the process (its threads and allocations outlive any one engine).

#include <expected>
#include <filesystem>
#include <string>

#include "platform/speech_library/abi.hpp"

namespace murmo::platform::speech_library {

// The entry points the engines call. Tests may fill one with fakes.
struct Api {
    std::string version;
    abi::CreateVoiceActivityDetectorFn create_vad = nullptr;
    abi::VoiceActivityDetectorAcceptWaveformFn vad_accept_waveform = nullptr;
    abi::VoiceActivityDetectorHandleFn destroy_vad = nullptr;
    abi::VoiceActivityDetectorHandleFn vad_clear = nullptr;
    // Reading detected segments back; only tests look at them.
    abi::VoiceActivityDetectorQueryFn vad_empty = nullptr;
    abi::VoiceActivityDetectorFrontFn vad_front = nullptr;
    abi::VoiceActivityDetectorHandleFn vad_pop = nullptr;
    abi::VoiceActivityDetectorHandleFn vad_flush = nullptr;
    abi::DestroySpeechSegmentFn destroy_speech_segment = nullptr;

    abi::CreateOfflineRecognizerFn create_offline_recognizer = nullptr;
    abi::DestroyOfflineRecognizerFn destroy_offline_recognizer = nullptr;
    abi::CreateOfflineStreamFn create_offline_stream = nullptr;
    abi::DestroyOfflineStreamFn destroy_offline_stream = nullptr;
    abi::AcceptWaveformOfflineFn accept_waveform_offline = nullptr;
    abi::DecodeOfflineStreamFn decode_offline_stream = nullptr;
    abi::GetOfflineStreamResultFn get_offline_stream_result = nullptr;
    abi::DestroyOfflineRecognizerResultFn destroy_offline_recognizer_result = nullptr;
};

inline constexpr const char* kLibraryFileName = "libsherpa-onnx-c-api.so";

// <folder of the running executable>/../lib/murmo/libsherpa-onnx-c-api.so
std::filesystem::path bundled_library_path();

// Opens the library at the path and resolves the entry points. Any release other than the
// pinned one is refused before a single config is passed to it. The handle is never closed.
std::expected<Api, std::string> load_library(const std::filesystem::path& path);

// The bundled library, loaded on first use; later calls return the same outcome.
std::expected<const Api*, std::string> bundled();

}  // namespace murmo::platform::speech_library
