#pragma once
// Test data of the speech tests, made on first use and shared by every test process:
// spoken English from espeak-ng converted by sox, and the synthetic SenseVoice-shaped model.
// Each file is written under a temporary name and renamed into place, so tests running in
// parallel never see half a file.

#include <sndfile.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "support/test_env.hpp"

namespace murmo::test::speech {

inline std::filesystem::path data_dir() {
    const char* binary = std::getenv("MURMO_BINARY_DIR");
    std::filesystem::path base = binary ? std::filesystem::path(binary) : std::filesystem::temp_directory_path();
    auto dir = base / "test-data" / "speech";
    std::filesystem::create_directories(dir);
    return dir;
}

inline void run_or_throw(const std::string& command) {
    if (std::system(command.c_str()) != 0) throw std::runtime_error("test set-up failed: " + command);
}

inline std::string quoted(const std::filesystem::path& path) { return "'" + path.string() + "'"; }

// The Silero models installed by scripts/install-deps: v5, and v4 (inputs h and c instead of
// one state), the generation of the model the program downloads.
inline std::filesystem::path vad_model_path() {
    return source_dir() / "scripts" / "deps" / "speech" / "node_modules" / ".murmo-test-models" / "silero_vad.onnx";
}
inline std::filesystem::path vad_v4_model_path() { return vad_model_path().parent_path() / "silero_vad_v4.onnx"; }

// model.onnx and tokens.txt of the synthetic recogniser model.
inline std::filesystem::path sensevoice_model_dir() {
    auto dir = data_dir() / "sensevoice";
    if (std::filesystem::exists(dir / "model.onnx") && std::filesystem::exists(dir / "tokens.txt")) return dir;
    auto staging = data_dir() / fmt::format("sensevoice.{}", ::getpid());
    run_or_throw(fmt::format("/usr/bin/python3 {} {} > /dev/null",
                             quoted(source_dir() / "tests" / "stt" / "make_sensevoice_model.py"), quoted(staging)));
    std::filesystem::create_directories(dir);
    std::filesystem::rename(staging / "tokens.txt", dir / "tokens.txt");
    std::filesystem::rename(staging / "model.onnx", dir / "model.onnx");
    std::filesystem::remove_all(staging);
    return dir;
}

// A 16 kHz mono 16-bit WAV of the text spoken by espeak-ng, with `silence_s` seconds of
// silence before and after.
inline std::filesystem::path spoken_wav(const std::string& name, const std::string& text, double silence_s = 0.0) {
    auto path = data_dir() / (name + ".wav");
    if (std::filesystem::exists(path)) return path;
    auto raw = data_dir() / fmt::format("{}.{}.raw.wav", name, ::getpid());
    auto converted = data_dir() / fmt::format("{}.{}.wav", name, ::getpid());
    run_or_throw(fmt::format("espeak-ng -v en-us -s 150 -w {} '{}'", quoted(raw), text));
    std::string pad = silence_s > 0 ? fmt::format(" pad {} {}", silence_s, silence_s) : "";
    run_or_throw(fmt::format("sox {} -r 16000 -c 1 -b 16 {}{}", quoted(raw), quoted(converted), pad));
    std::filesystem::remove(raw);
    std::filesystem::rename(converted, path);
    return path;
}

// Two utterances with silence around them (about 12 s).
inline std::filesystem::path two_utterances_wav() {
    auto path = data_dir() / "two_utterances.wav";
    if (std::filesystem::exists(path)) return path;
    auto first = spoken_wav("utterance1", "Hello world. This is a test of voice activity detection.");
    auto second = spoken_wav("utterance2", "The quick brown fox jumps over the lazy dog.");
    auto staging = data_dir() / fmt::format("two_utterances.{}.wav", ::getpid());
    auto one_s = data_dir() / fmt::format("silence1.{}.wav", ::getpid());
    auto two_s = data_dir() / fmt::format("silence2.{}.wav", ::getpid());
    run_or_throw(fmt::format("sox -n -r 16000 -c 1 -b 16 {} trim 0 1.0", quoted(one_s)));
    run_or_throw(fmt::format("sox -n -r 16000 -c 1 -b 16 {} trim 0 2.0", quoted(two_s)));
    run_or_throw(fmt::format("sox {} {} {} {} {} {}", quoted(one_s), quoted(first), quoted(two_s), quoted(second),
                             quoted(one_s), quoted(staging)));
    std::filesystem::remove(one_s);
    std::filesystem::remove(two_s);
    std::filesystem::rename(staging, path);
    return path;
}

struct Audio {
    std::vector<float> samples;  // interleaved
    int channels = 0;
    int sample_rate = 0;
};

inline Audio read_wav(const std::filesystem::path& path) {
    SF_INFO info{};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    if (file == nullptr) throw std::runtime_error("cannot read " + path.string());
    Audio audio;
    audio.channels = info.channels;
    audio.sample_rate = info.samplerate;
    audio.samples.resize(static_cast<std::size_t>(info.frames * info.channels));
    sf_readf_float(file, audio.samples.data(), info.frames);
    sf_close(file);
    return audio;
}

}  // namespace murmo::test::speech
