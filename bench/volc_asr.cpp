// Cloud recogniser figures: frame encoder and decoder throughput, and the latency from the
// end of the audio to the final transcript against the fake service on loopback.

#include <stdlib.h>

#include <algorithm>
#include <cmath>
#include <chrono>
#include <cstdio>
#include <numeric>
#include <thread>
#include <vector>

#include "base/logging.hpp"
#include "runtime/channel.hpp"
#include "stt/volc_asr.hpp"
#include "support/fake_volc_server.hpp"

namespace {

using namespace murmo;
using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// Encodes the same samples over and over, so building the sine wave stays outside the timed loop.
// The 0.8 amplitude keeps each sample inside -1 to 1.
void bench_encoder() {
    std::vector<float> samples(stt::volc_asr::kFrameSamples);
    for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<float>(std::sin(i * 0.01) * 0.8);
    const int frames = 200'000;
    std::size_t bytes = 0;
    auto start = Clock::now();
    for (int i = 0; i < frames; ++i) {
        auto frame = stt::volc_asr::encode_audio_frame(samples, false);
        // Leaves the prefix out of the sum, so the rate counts payload bytes while the time covers
        // building whole frames.
        bytes += frame.size() - stt::volc_asr::kClientPrefixSize;
    }
    double elapsed = seconds_since(start);
    // Worked example: 0.5 s for 200,000 frames prints 2.50 us per frame.
    std::printf("encoder: %d audio frames of %zu samples, %.1f MB/s of PCM framed, %.2f us per frame\n", frames,
                samples.size(), bytes / elapsed / 1e6, elapsed / frames * 1e6);
}

void bench_decoder() {
    std::string text(60, 'x');
    // Built once before the clock starts, so only decoding is timed. In UTF-8 the text is 73
    // bytes: four characters of 3 bytes, a space and 60 x's.
    std::string frame = test::volc_text_frame(7, "识别结果 " + text);
    std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(frame.data()), frame.size());
    const int rounds = 200'000;
    std::size_t decoded_chars = 0;
    auto start = Clock::now();
    for (int i = 0; i < rounds; ++i) {
        auto response = stt::volc_asr::decode_server_response(bytes);
        decoded_chars += response->text->size();
    }
    double elapsed = seconds_since(start);
    std::printf("decoder: %d gzip result frames of %zu bytes, %.0f frames/s, %.1f MB/s of frames (%zu text bytes)\n", rounds,
                frame.size(), rounds / elapsed, rounds * frame.size() / elapsed / 1e6, decoded_chars / rounds);
}

// Runs the sessions one after another, each with its own server, engine and channel. A feeder
// thread supplies the audio while this thread stays in the session call until it has a result. One
// failed session ends the function before any figures are printed.
void bench_latency(std::chrono::milliseconds server_delay) {
    test::FakeVolcScript script;
    script.after_audio[0] = {test::volc_text_frame(2, "partial")};
    script.after_last = {test::volc_text_frame(-3, "final transcript")};
    script.delay_after_last = server_delay;
    const int sessions = 100;
    std::vector<double> latencies_ms;
    std::vector<double> connect_ms;
    for (int i = 0; i < sessions; ++i) {
        test::FakeVolcServer server(script);
        stt::VolcAsrRuntimeConfig config;
        config.app_id = "bench";
        config.access_token = "bench";
        config.resource_id = "volc.seedasr.sauc.duration";
        config.language = "zh-CN";
        config.endpoint = server.url();
        auto engine = std::make_shared<const stt::VolcAsrEngine>(config);
        auto channel = std::make_shared<runtime::Channel<stt::AudioChunk>>(64);
        auto latency = std::make_shared<stt::VolcAsrLatency>();
        // Written by the feeder and read here only after the join, which orders the two accesses
        // without a lock or an atomic.
        Clock::time_point audio_end;
        std::thread feeder([&] {
            // One second of audio in 100 ms chunks, as capture delivers it (without the pacing).
            for (int c = 0; c < 10; ++c) channel->send(stt::AudioChunk{std::vector<float>(1600, 0.1f), 0, 16000});
            // Give the session time to send every full frame, so that the close below is
            // followed at once by the last frame.
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            // Taken before the close, so the latency includes the time the session needs to notice
            // the end of the audio.
            audio_end = Clock::now();
            channel->close();
        });
        auto result = stt::VolcAsrEngine::run_streaming_session(engine, channel, latency);
        // Taken before the join, so waiting for the feeder to exit does not count as latency.
        auto done = Clock::now();
        // Has to come before the failure return too: destroying a thread that is still joinable
        // terminates the program, and the feeder holds references to this iteration's locals.
        feeder.join();
        if (!result || *result != "final transcript") {
            std::printf("latency: session %d failed\n", i);
            return;
        }
        // With a 20 ms server delay, a transcript 23.4 ms after the end of the audio is recorded
        // as 3.4 ms.
        latencies_ms.push_back(std::chrono::duration<double, std::milli>(done - audio_end).count() - server_delay.count());
        connect_ms.push_back(static_cast<double>(latency->ws_connect_ms.load()));
    }
    // The percentiles below are picked by index: of 100 sorted values, index 50 is the median and
    // index 90 the p90.
    std::sort(latencies_ms.begin(), latencies_ms.end());
    double mean_connect = std::accumulate(connect_ms.begin(), connect_ms.end(), 0.0) / connect_ms.size();
    std::printf(
        "latency (server delay %lld ms): last frame to final transcript, beyond the delay: median %.3f ms, p90 %.3f ms, "
        "max %.3f ms over %d sessions; mean ws_connect_ms %.2f\n",
        static_cast<long long>(server_delay.count()), latencies_ms[latencies_ms.size() / 2],
        latencies_ms[latencies_ms.size() * 9 / 10], latencies_ms.back(), sessions, mean_connect);
}

}  // namespace

int main() {
    // Keep the session's log lines off the figures (and the log file in a scratch folder);
    // BENCH_LOG=murmo_lib=debug brings them back to look into outliers.
    char home[] = "/tmp/murmo-bench-XXXXXX";
    // mkdtemp fills in the X's in place, hence the writable array. HOME and MURMO_LOG must be set
    // before the logging start-up reads the environment.
    if (mkdtemp(home) != nullptr) setenv("HOME", home, 1);
    setenv("MURMO_LOG", getenv("BENCH_LOG") ? getenv("BENCH_LOG") : "off", 1);
    murmo::log::init_from_environment();
    bench_encoder();
    bench_decoder();
    bench_latency(std::chrono::milliseconds(0));
    bench_latency(std::chrono::milliseconds(20));
    return 0;
}
