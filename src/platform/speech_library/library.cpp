/*
 * Turns a shared library file into a table of typed function pointers. load_library opens the
 * file, asks for its version and only then looks up the remaining functions, so a mismatch ends
 * the work before any config struct is involved. Failures come back as text, and a partly filled
 * table is never returned. bundled() wraps this for the copy installed beside the program and
 * keeps one outcome for the whole process.
 */
#include "platform/speech_library/library.hpp"

#include <dlfcn.h>
#include <fmt/format.h>
#include <unistd.h>

#include <array>
#include <mutex>
#include <optional>
#include <system_error>

namespace murmo::platform::speech_library {

namespace {

// If the link cannot be read, the current folder stands in for the program's; if that fails too,
// the path is empty. Neither case throws.
std::filesystem::path executable_dir() {
    std::error_code ec;
    auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return std::filesystem::current_path(ec);
    return exe.parent_path();
}

template <class Fn>
std::expected<Fn, std::string> resolve(void* handle, const char* name) {
    // Clears any older error, so that the text read after a failed lookup belongs to this symbol.
    dlerror();
    void* symbol = dlsym(handle, name);
    if (symbol == nullptr) {
        const char* why = dlerror();
        return std::unexpected(fmt::format("missing symbol {}: {}", name, why ? why : "not found"));
    }
    return reinterpret_cast<Fn>(symbol);
}

}  // namespace

std::filesystem::path bundled_library_path() {
    // Resolved on the text alone: /opt/app/bin/../lib/murmo becomes /opt/app/lib/murmo without
    // touching the disk.
    return (executable_dir() / ".." / "lib" / "murmo" / kLibraryFileName).lexically_normal();
}

std::expected<Api, std::string> load_library(const std::filesystem::path& path) {
    // RTLD_LOCAL keeps the library's symbols to itself; its RPATH ($ORIGIN) finds the
    // ONNX runtime beside it.
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        const char* why = dlerror();
        return std::unexpected(fmt::format("cannot load {}: {}", path.string(), why ? why : "unknown error"));
    }
    // From here on the handle is deliberately never closed: unloading a library that started
    // threads or registered exit handlers is a crash waiting to happen.

    auto version_fn = resolve<abi::GetVersionStrFn>(handle, "SherpaOnnxGetVersionStr");
    if (!version_fn) return std::unexpected(version_fn.error());
    const char* version_text = (*version_fn)();
    // A std::string must not be built from a null pointer; null becomes empty text, which fails
    // the comparison and is reported as "(unknown)".
    std::string version = version_text ? version_text : "";
    if (version != abi::kPinnedVersion) {
        return std::unexpected(fmt::format("sherpa-onnx version {} does not match the declarations for {}",
                                           version.empty() ? "(unknown)" : version, abi::kPinnedVersion));
    }

    Api api;
    api.version = version;
    std::optional<std::string> failure;
    // The first failure sticks and turns later calls into no-ops, so the error names the first
    // missing symbol. The slot's own type decides the function type, which means the compiler
    // cannot notice a name paired with the wrong slot when both have the same signature, as
    // vad_clear and vad_flush do.
    auto bind = [&](auto& slot, const char* name) {
        if (failure) return;
        auto fn = resolve<std::remove_reference_t<decltype(slot)>>(handle, name);
        if (!fn) {
            failure = fn.error();
            return;
        }
        slot = *fn;
    };
    bind(api.create_vad, "SherpaOnnxCreateVoiceActivityDetector");
    bind(api.vad_accept_waveform, "SherpaOnnxVoiceActivityDetectorAcceptWaveform");
    bind(api.destroy_vad, "SherpaOnnxDestroyVoiceActivityDetector");
    bind(api.vad_clear, "SherpaOnnxVoiceActivityDetectorClear");
    bind(api.vad_empty, "SherpaOnnxVoiceActivityDetectorEmpty");
    bind(api.vad_front, "SherpaOnnxVoiceActivityDetectorFront");
    bind(api.vad_pop, "SherpaOnnxVoiceActivityDetectorPop");
    bind(api.vad_flush, "SherpaOnnxVoiceActivityDetectorFlush");
    bind(api.destroy_speech_segment, "SherpaOnnxDestroySpeechSegment");
    bind(api.create_offline_recognizer, "SherpaOnnxCreateOfflineRecognizer");
    bind(api.destroy_offline_recognizer, "SherpaOnnxDestroyOfflineRecognizer");
    bind(api.create_offline_stream, "SherpaOnnxCreateOfflineStream");
    bind(api.destroy_offline_stream, "SherpaOnnxDestroyOfflineStream");
    bind(api.accept_waveform_offline, "SherpaOnnxAcceptWaveformOffline");
    bind(api.decode_offline_stream, "SherpaOnnxDecodeOfflineStream");
    bind(api.get_offline_stream_result, "SherpaOnnxGetOfflineStreamResult");
    bind(api.destroy_offline_recognizer_result, "SherpaOnnxDestroyOfflineRecognizerResult");
    if (failure) return std::unexpected(*failure);
    return api;
}

std::expected<const Api*, std::string> bundled() {
    static std::once_flag once;
    static std::expected<Api, std::string> loaded = std::unexpected(std::string("not loaded"));
    // A returned failure is kept like a success, so the load is not tried again. Concurrent first
    // callers wait here until it has finished.
    std::call_once(once, [] { loaded = load_library(bundled_library_path()); });
    if (!loaded) return std::unexpected(loaded.error());
    // Points into the static object, so callers borrow the table and must not delete it.
    return &*loaded;
}

}  // namespace murmo::platform::speech_library
