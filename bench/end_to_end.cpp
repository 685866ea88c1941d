// bench_end_to_end: five held dictations of the real `murmo` on the end-to-end test's desktop
// (with-desktop.sh, which this program starts itself under), timed from the key release to the
// text in the target field. Prints each run and the medians of its stages, and beside them,
// measured in the same run, what the parts we do not own take: the recogniser's own decoding
// of the same audio and the fake service's answer.
//
//   build/bin/bench_end_to_end        (its folder: build/test-output/e2e-bench)
//
// Targets: total − (decode + answer) < 400 ms; drain stage − decode < 150 ms.

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "end_to_end/desktop.hpp"
#include "end_to_end/scenario.hpp"
#include "speech_fixtures/speech_fixtures.hpp"
#include "stt/engine.hpp"
#include "figures.hpp"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace murmo::test::e2e;
using murmo::test::eventually;

namespace {

constexpr int kRuns = 5;
constexpr auto kHold = 3s;
const std::vector<std::string> kKeys = {"Alt_L", "period"};

struct Run {
    std::int64_t release = 0, stop_invoked = 0, request = 0, answer = 0, ready = 0, field = 0;
    double ms(std::int64_t from, std::int64_t to) const { return static_cast<double>(to - from) / 1000.0; }
};

std::int64_t micros(std::chrono::system_clock::time_point point) {
    return std::chrono::duration_cast<std::chrono::microseconds>(point.time_since_epoch()).count();
}

// The stamp of the n-th line (from 0) holding `part`, 0 when there is none.
std::int64_t nth_stamp(const std::vector<LogLine>& lines, const std::string& part, int n) {
    for (const auto& line : lines) {
        if (line.text.find(part) != std::string::npos && n-- == 0) return line.utc_micros;
    }
    return 0;
}

using murmo::bench::median;

// The recogniser alone on what a 3 s hold captures of the recording, as the program
// decodes it at the stop; the median of five decodings, in ms.
std::optional<double> decode_ms(const fs::path& app_data) {
    auto model = app_data / "models" / "sherpa-onnx-sense-voice-zh-en-ja-ko-yue-2024-07-17";
    murmo::stt::SttConfig config;
    config.language = "zh-CN";
    config.model_path = (model / "model.onnx").string();
    config.tokens_path = (model / "tokens.txt").string();
    auto engine = murmo::stt::SttEngine::create(config);
    if (!engine) {
        std::fprintf(stderr, "recogniser: %s\n", engine.error().to_string().c_str());
        return std::nullopt;
    }
    auto audio = murmo::test::speech::read_wav(dictation_recording());
    auto held = std::min<std::size_t>(audio.samples.size(), static_cast<std::size_t>(audio.sample_rate) * 3);
    std::span<const float> samples(audio.samples.data(), held);
    std::vector<double> times;
    for (int i = 0; i < kRuns; ++i) {
        auto start = std::chrono::steady_clock::now();
        auto text = (*engine)->transcribe(samples, static_cast<std::uint32_t>(audio.sample_rate));
        times.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
        if (!text) return std::nullopt;
    }
    return median(times);
}

std::optional<Run> dictate(Scenario& scenario, Desktop& desktop, int index) {
    scenario.server().enqueue(murmo::test::FakeChatServer::text("你好，世界。"));
    if (!scenario.target().clear()) return std::nullopt;
    auto changes_before = scenario.target().changes().size();
    desktop.press_keys(kKeys);
    std::this_thread::sleep_for(kHold);
    desktop.release_keys(kKeys);
    Run run;
    run.release = utc_micros_now();
    bool done = scenario.wait_for_log("Session state: Ready -> Idle", static_cast<std::size_t>(index) + 1) &&
                eventually([&] { return scenario.target().changes().size() > changes_before; }, 20s);
    if (!done) {
        std::fprintf(stderr, "run %d did not finish:%s", index + 1, scenario.log_tail().c_str());
        return std::nullopt;
    }
    auto lines = scenario.log_lines();
    run.stop_invoked = nth_stamp(lines, "stop_session invoked", index);
    run.ready = nth_stamp(lines, "Session state: Processing -> Ready", index);
    auto requests = scenario.server().requests();
    if (requests.size() != static_cast<std::size_t>(index) + 1) return std::nullopt;
    run.request = micros(requests.back().received_at);
    run.answer = micros(requests.back().answered_at);
    run.field = scenario.target().changes()[changes_before].utc_micros;
    return run;
}

}  // namespace

int main(int argc, char** argv) {
    if (auto failed = murmo::bench::rerun_on_test_desktop(MURMO_E2E_DESKTOP_SCRIPT, argc, argv)) return *failed;
    // The figures only: the recogniser measured here would log each decoding.
    ::setenv("MURMO_LOG", "murmo_lib=warn", 1);
    // The shared speech test data of the build tree.
    ::setenv("MURMO_BINARY_DIR", fs::path(MURMO_E2E_OUTPUT_DIR).parent_path().c_str(), 0);
    ::setenv("MURMO_SOURCE_DIR", fs::path(MURMO_E2E_DESKTOP_SCRIPT).parent_path().parent_path().parent_path().c_str(),
             0);

    Scenario scenario(fs::path(MURMO_E2E_OUTPUT_DIR) / "e2e-bench");
    Desktop desktop;
    if (!scenario.setup_error().empty() || !desktop.ok()) {
        std::fprintf(stderr, "set-up: %s\n", scenario.setup_error().c_str());
        return 1;
    }
    for (auto error : {scenario.start_murmo(), scenario.start_target()}) {
        if (!error.empty()) {
            std::fprintf(stderr, "%s%s", error.c_str(), scenario.log_tail().c_str());
            return 1;
        }
    }

    std::vector<Run> runs;
    std::printf("run  release→stop  stop→request  answer→ready  ready→field  total   (ms)\n");
    for (int i = 0; i < kRuns; ++i) {
        auto run = dictate(scenario, desktop, i);
        if (!run) return 1;
        runs.push_back(*run);
        std::printf("%3d  %12.1f  %12.1f  %12.1f  %11.1f  %6.1f\n", i + 1, run->ms(run->release, run->stop_invoked),
                    run->ms(run->stop_invoked, run->request), run->ms(run->answer, run->ready),
                    run->ms(run->ready, run->field), run->ms(run->release, run->field));
        std::this_thread::sleep_for(1500ms);  // the panel hides, the entry settles
    }
    scenario.stop_murmo();

    auto median_of = [&](auto stage) {
        std::vector<double> values;
        for (const auto& run : runs) values.push_back(stage(run));
        return median(values);
    };
    double release_stop = median_of([](const Run& r) { return r.ms(r.release, r.stop_invoked); });
    double drain = median_of([](const Run& r) { return r.ms(r.stop_invoked, r.request); });
    double answer_ready = median_of([](const Run& r) { return r.ms(r.answer, r.ready); });
    double ready_field = median_of([](const Run& r) { return r.ms(r.ready, r.field); });
    double total = median_of([](const Run& r) { return r.ms(r.release, r.field); });
    double answer = median_of([](const Run& r) { return r.ms(r.request, r.answer); });
    auto decode = decode_ms(scenario.app_data());
    if (!decode) return 1;

    std::printf("\nmedians of %d dictations (ms)\n", kRuns);
    std::printf("  release → stop_session                    %8.1f\n", release_stop);
    std::printf("  stop_session → polish request (drain)     %8.1f\n", drain);
    std::printf("  fake's answer (request → answer)          %8.1f\n", answer);
    std::printf("  answer → ready                            %8.1f\n", answer_ready);
    std::printf("  ready → text in the field                 %8.1f\n", ready_field);
    std::printf("  total (release → text in the field)       %8.1f\n", total);
    std::printf("  recogniser alone on the held audio        %8.1f\n", *decode);
    std::printf("\ntotal − (decode + answer) = %.1f ms (target < 400)\n", total - (*decode + answer));
    std::printf("drain − decode            = %.1f ms (target < 150)\n", drain - *decode);
    return 0;
}
