// Pushes 60 s of recorded speech through the segmenter with the Silero detector and through
// the recognition stage with the synthetic SenseVoice-shaped model, next to the library
// alone on the same audio, and prints each stage's real-time factor, our own share of the
// time, the capture path's CPU use and the peak memory.
//
// Usage: bench_speech_pipeline [SOURCE_DIR]   (default: two folders above the executable)
// Needs scripts/install-deps (speech library, Silero model, espeak-ng, sox, python3-onnx).

#include <sys/resource.h>
#include <unistd.h>

#include <sndfile.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <limits>
#include <string>
#include <type_traits>
#include <vector>

#include <fmt/format.h>

#include "audio/capture.hpp"
#include "audio/convert.hpp"
#include "platform/audio_input/file_host.hpp"
#include "platform/speech_library/library.hpp"
#include "stt/engine.hpp"
#include "stt/pipeline.hpp"
#include "vad/engine.hpp"
#include "vad/segmenter.hpp"

namespace fs = std::filesystem;
using namespace murmo;

namespace {

constexpr std::size_t kChunk = 512;  // samples per chunk at 16 kHz (32 ms)
// Only used when the speech file is made: a changed length takes effect once the cached
// speech60.wav is gone.
constexpr double kSeconds = 60.0;

// Counts the CPU time of all threads of the process, so work done on a capture thread is included.
double cpu_seconds() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// The steady clock has no meaningful zero point; only differences between two readings are used.
double now_seconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// The highest value since the process began, in KiB on Linux. Child processes such as sox are not
// part of it.
long peak_rss_kib() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// Runs the command through the shell and ends the benchmark when it fails, so callers need no
// check. Callers put their paths in single quotes.
void run(const std::string& command) {
    if (std::system(command.c_str()) != 0) {
        std::fprintf(stderr, "failed: %s\n", command.c_str());
        std::exit(1);
    }
}

// Returns the samples as they are stored, without mixing channels or changing the rate; the caller
// passes the 16 kHz mono file that make_speech wrote.
std::vector<float> read_mono(const fs::path& path) {
    SF_INFO info{};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    if (!file) {
        std::fprintf(stderr, "cannot read %s\n", path.c_str());
        std::exit(1);
    }
    std::vector<float> samples(static_cast<std::size_t>(info.frames * info.channels));
    // Counts in frames, not in samples, and converts the file's 16-bit values to floats.
    sf_readf_float(file, samples.data(), info.frames);
    sf_close(file);
    return samples;
}

// 60 s of speech: five spoken sentences with pauses, repeated and cut to length.
fs::path make_speech(const fs::path& dir) {
    auto out = dir / "speech60.wav";
    // A file from an earlier run is reused, which spares the synthesis and keeps the input the
    // same between runs.
    if (fs::exists(out)) return out;
    const char* sentences[] = {
        "Hello world. This is a test of voice activity detection.",
        "The quick brown fox jumps over the lazy dog.",
        "Please send the quarterly report to the whole team before Friday.",
        "It was the best of times, it was the worst of times.",
        "Recognition runs on this machine, one segment at a time.",
    };
    std::string parts;
    // The bound is the number of sentences above and must change with it.
    for (int i = 0; i < 5; ++i) {
        auto raw = dir / fmt::format("s{}.raw.wav", i);
        auto wav = dir / fmt::format("s{}.wav", i);
        run(fmt::format("espeak-ng -v en-us -s 150 -w '{}' '{}'", raw.string(), sentences[i]));
        // Brings the voice to 16 kHz mono with 0.4 s of silence before and 0.8 s after it, so two
        // sentences in a row are 1.2 s apart.
        run(fmt::format("sox '{}' -r 16000 -c 1 -b 16 '{}' pad 0.4 0.8", raw.string(), wav.string()));
        // Each part brings its own leading space, which is why the format below has none after
        // sox.
        parts += " '" + wav.string() + "'";
    }
    auto once = dir / "once.wav";
    run(fmt::format("sox{} '{}'", parts, once.string()));
    // Joins five copies and cuts the result at 60 s. Were the copies shorter than that together,
    // the file would be shorter too; the figures use the length actually read.
    run(fmt::format("sox '{}' '{}' '{}' '{}' '{}' '{}' trim 0 {}", once.string(), once.string(), once.string(),
                    once.string(), once.string(), out.string(), kSeconds));
    return out;
}

// Cuts the samples into pieces of kChunk; the last one is shorter when the length is no multiple
// of it.
std::vector<audio::AudioChunk> chunked(const std::vector<float>& samples) {
    std::vector<audio::AudioChunk> chunks;
    std::uint64_t t = 1'700'000'000'000;
    for (std::size_t at = 0; at < samples.size(); at += kChunk) {
        auto end = std::min(samples.size(), at + kChunk);
        chunks.push_back({std::vector<float>(samples.begin() + at, samples.begin() + end), t, 16000});
        // 512 * 1000 / 16000 is exactly 32 ms, so the integer division loses nothing and the
        // timestamps do not drift.
        t += kChunk * 1000 / 16000;
    }
    return chunks;
}

// Both in seconds. The CPU time can exceed the wall time when several threads are busy.
struct Timing {
    double wall = 0;
    double cpu = 0;
};

template <class F>
Timing timed(F&& work) {
    double w = now_seconds(), c = cpu_seconds();
    work();
    return {now_seconds() - w, cpu_seconds() - c};
}

// The fastest of a few rounds, so that one-off warm-up and scheduling noise do not decide
// the comparison.
constexpr int kRounds = 5;

// The wall time less the library time is our own share, so both must come from the same round.
struct Measured {
    Timing total;
    double library = 0;  // seconds spent inside the library's entry points
};

// Compares wall times only and keeps the winner whole. Taking the smallest of each value
// separately would mix rounds and spoil the subtraction. On a tie the earlier result stays.
Measured fastest(Measured a, Measured b) { return a.total.wall <= b.total.wall ? a : b; }

// The library's entry points, each clocked.
namespace timed_api {
namespace abi = platform::speech_library::abi;
// The library's table holds plain function pointers, which cannot carry state, so the wrappers
// find the real entry points here. It must be set before the first wrapped call.
const platform::speech_library::Api* real = nullptr;
// Set to zero before each timed stage. It is added to without a lock, so the sum relies on the
// wrapped calls coming from one thread at a time.
double library_seconds = 0;

// Adds the duration of one call to library_seconds and passes its result on. A void result cannot
// be stored in a variable, hence the two branches.
template <class F>
auto clock_call(F&& call) {
    const double start = now_seconds();
    if constexpr (std::is_void_v<decltype(call())>) {
        call();
        library_seconds += now_seconds() - start;
    } else {
        auto result = call();
        library_seconds += now_seconds() - start;
        return result;
    }
}

// This and the wrappers below keep the exact signatures of the entries they replace and forward
// their arguments unchanged.
void vad_accept(const abi::VoiceActivityDetector* d, const float* s, std::int32_t n) {
    clock_call([&] { real->vad_accept_waveform(d, s, n); });
}
void vad_clear(const abi::VoiceActivityDetector* d) { clock_call([&] { real->vad_clear(d); }); }
const abi::OfflineStream* create_stream(const abi::OfflineRecognizer* r) {
    return clock_call([&] { return real->create_offline_stream(r); });
}
void destroy_stream(const abi::OfflineStream* s) { clock_call([&] { real->destroy_offline_stream(s); }); }
void accept_offline(const abi::OfflineStream* s, std::int32_t rate, const float* p, std::int32_t n) {
    clock_call([&] { real->accept_waveform_offline(s, rate, p, n); });
}
void decode(const abi::OfflineRecognizer* r, const abi::OfflineStream* s) {
    clock_call([&] { real->decode_offline_stream(r, s); });
}
const abi::OfflineRecognizerResult* get_result(const abi::OfflineStream* s) {
    return clock_call([&] { return real->get_offline_stream_result(s); });
}
void destroy_result(const abi::OfflineRecognizerResult* r) {
    clock_call([&] { real->destroy_offline_recognizer_result(r); });
}

// Replaces the entries clocked above in a copy and leaves the original table alone. Entries not
// replaced still go straight to the library; time spent in them during a stage would count as
// ours.
platform::speech_library::Api wrap(const platform::speech_library::Api& api) {
    auto copy = api;
    copy.vad_accept_waveform = vad_accept;
    copy.vad_clear = vad_clear;
    copy.create_offline_stream = create_stream;
    copy.destroy_offline_stream = destroy_stream;
    copy.accept_waveform_offline = accept_offline;
    copy.decode_offline_stream = decode;
    copy.get_offline_stream_result = get_result;
    copy.destroy_offline_recognizer_result = destroy_result;
    return copy;
}
}  // namespace timed_api

}  // namespace

int main(int argc, char** argv) {
    fs::path source = argc > 1 ? fs::path(argv[1]) : fs::read_symlink("/proc/self/exe").parent_path() / ".." / "..";
    // Removes the ".." parts without requiring that the path exists.
    source = fs::weakly_canonical(source);
    auto work = fs::temp_directory_path() / "murmo-bench-speech";
    fs::create_directories(work);
    auto vad_model = source / "scripts/deps/speech/node_modules/.murmo-test-models/silero_vad.onnx";
    // The model is made anew on each launch, unlike the audio files. Only the script's normal
    // output is discarded; its errors still show.
    run(fmt::format("/usr/bin/python3 '{}' '{}' > /dev/null", (source / "tests/stt/make_sensevoice_model.py").string(),
                    (work / "sensevoice").string()));
    auto wav = make_speech(work);
    auto samples = read_mono(wav);
    // Taken from the samples read, not from kSeconds: 960,000 samples give 60 s. All real-time
    // factors divide by it.
    const double audio_s = static_cast<double>(samples.size()) / 16000.0;
    auto chunks = chunked(samples);
    std::printf("audio: %.1f s of espeak-ng speech, %zu chunks of %zu samples\n", audio_s, chunks.size(), kChunk);

    auto api_or = platform::speech_library::bundled();
    if (!api_or) {
        std::fprintf(stderr, "speech library: %s\n", api_or.error().c_str());
        return 1;
    }
    // A reference into what api_or holds, which therefore has to live until the end of the run.
    const auto& api = **api_or;

    // --- Segmenter and recognition stage over a copy of the library whose entry points
    // also clock the time spent inside the library, so that our own share is measured in
    // the same run as the library's (this machine's speed varies too much between runs for
    // a difference of two runs to mean anything).
    timed_api::real = &api;
    // The engines below receive its address. Declared before them, it is destroyed after them.
    auto wrapped = timed_api::wrap(api);

    vad::VadConfig vad_config;
    vad_config.model_path = vad_model.string();
    stt::SttConfig stt_config;
    stt_config.language = "en";
    stt_config.model_path = (work / "sensevoice/model.onnx").string();
    stt_config.tokens_path = (work / "sensevoice/tokens.txt").string();
    // Created once, outside the rounds, so that loading the model does not count towards the
    // recognition stage.
    auto engine = stt::SttEngine::create(stt_config, &wrapped);
    if (!engine) {
        std::fprintf(stderr, "%s\n", engine.error().to_string().c_str());
        return 1;
    }

    // The start values are larger than any real round, so the first round replaces them.
    Measured segmenter_stage{{1e9, 1e9}, 0}, recognition_stage{{1e9, 1e9}, 0};
    std::vector<vad::SpeechSegment> segments;
    std::size_t transcripts = 0;
    for (int round = 0; round < kRounds; ++round) {
        {
            segments.clear();
            // A fresh detector per round, so no state carries over from the round before. Its
            // creation lies outside the timed part.
            auto vad_engine = vad::VadEngine::create(vad_config, &wrapped);
            if (!vad_engine) {
                std::fprintf(stderr, "%s\n", vad_engine.error().to_string().c_str());
                return 1;
            }
            // Has room for every chunk, because all are queued before the segmenter starts to
            // read: 60 s make 1875 chunks and a capacity of 1876.
            auto input = std::make_shared<vad::ChunkChannel>(chunks.size() + 1);
            auto output = std::make_shared<vad::SegmentChannel>(16);
            for (const auto& chunk : chunks) input->send(chunk);
            // Closing marks the end of the input, so the run below can finish after the queued
            // chunks instead of waiting for more.
            input->close();
            vad::VadSegmenter segmenter(std::make_unique<vad::VadEngine>(std::move(*vad_engine)), 800, input, output);
            // Reset after the detector was created, so that only calls made during the run are
            // counted.
            timed_api::library_seconds = 0;
            auto t = timed([&] { (void)segmenter.run(); });
            segmenter_stage = fastest(segmenter_stage, Measured{t, timed_api::library_seconds});
            while (auto segment = output->try_recv()) segments.push_back(std::move(*segment));
        }
        {
            transcripts = 0;
            auto in = std::make_shared<stt::SegmentChannel>(16);
            auto out = std::make_shared<stt::TranscriptChannel>(1024);
            // Feeds the segments found in this same round; queueing them ahead keeps that work out
            // of the timing.
            for (auto& segment : segments) in->send(segment);
            in->close();
            timed_api::library_seconds = 0;
            auto t = timed([&] { (void)stt::SttPipeline::run(*engine, in, out); });
            // The library time is read right after the run, before anything else can add to it.
            recognition_stage = fastest(recognition_stage, Measured{t, timed_api::library_seconds});
            while (out->try_recv()) ++transcripts;
        }
    }

    // --- Capture path: 48 kHz stereo from the file-backed source, converted to 16 kHz mono.
    auto stereo = work / "speech60_stereo48k.wav";
    // Made from the mono file, so both channels carry the same speech. It is kept for later runs
    // like the mono file.
    if (!fs::exists(stereo)) run(fmt::format("sox '{}' -r 48000 -c 2 -b 16 '{}'", wav.string(), stereo.string()));
    Timing capture;
    std::size_t captured = 0;
    {
        platform::audio_input::FileAudioHost host({stereo, "File input", 480, 0.0});
        // Covers opening the source, the conversion and closing it again, since the capture is
        // dropped inside the lambda. If it cannot start, the captured count stays 0 in the
        // summary.
        capture = timed([&] {
            auto started = audio::AudioCapture::start(host, std::nullopt, 16000);
            if (!started) return;
            audio::AudioChunk chunk;
            // Ends once as many samples have arrived as the mono file has, or after 2 s without a
            // chunk. Should the conversion yield slightly fewer, that last wait adds to the wall
            // time but hardly to the CPU time.
            while (captured < samples.size() &&
                   started->receiver->recv_for(std::chrono::seconds(2), chunk) == runtime::RecvStatus::Item) {
                captured += chunk.samples.size();
            }
        });
    }

    std::printf("\n%-34s %10s %10s %12s %10s\n", "stage", "wall s", "RTF", "library s", "ours s");
    // The real-time factor is wall time over audio length: 0.6 s for 60 s of audio gives 0.01. The
    // last column is what remains after the library's part.
    auto row = [&](const char* name, const Measured& m) {
        std::printf("%-34s %10.4f %10.5f %12.4f %10.4f\n", name, m.total.wall, m.total.wall / audio_s, m.library,
                    m.total.wall - m.library);
    };
    row("segmenter + detector", segmenter_stage);
    row("recognition stage + recogniser", recognition_stage);
    std::printf("%-34s %10.4f %10.5f\n", "capture path (48k stereo -> 16k)", capture.wall, capture.wall / audio_s);
    std::printf("\nsegments: %zu, transcript chunks: %zu, captured samples: %zu (fastest of %d rounds)\n",
                segments.size(), transcripts, captured, kRounds);
    // Our time relative to the library's, not to the whole: 1.05 s in total with 1.00 s in the
    // library gives 5%.
    auto share = [](const Measured& m) { return 100.0 * (m.total.wall - m.library) / m.library; };
    std::printf("segmenter's own time over the detector's:  %+.2f%% (target < 10%%)\n", share(segmenter_stage));
    std::printf("stage's own time over the recogniser's:    %+.2f%% (target < 10%%)\n", share(recognition_stage));
    // Adds up the times before dividing, so the longer stage weighs more: 0.01 s over 0.1 s and
    // 0.02 s over 1.0 s give 2.7%, not the 6% average of the two shares.
    std::printf("both together over the library's time:     %+.2f%%\n",
                100.0 *
                    (segmenter_stage.total.wall - segmenter_stage.library + recognition_stage.total.wall -
                     recognition_stage.library) /
                    (segmenter_stage.library + recognition_stage.library));
    // Divides by the length of the audio, not by the wall time of the capture: 0.6 s of CPU for 60
    // s of audio is 1% of a core.
    std::printf("capture path CPU: %.4f s for %.1f s of audio = %.3f%% of one core (target < 2%%)\n", capture.cpu,
                audio_s, 100.0 * capture.cpu / audio_s);
    // The peak of the whole process, with the models and all queued audio included, not of one
    // stage.
    std::printf("peak memory (max RSS): %.1f MiB\n", static_cast<double>(peak_rss_kib()) / 1024.0);
    return 0;
}
