// Reads and writes a large settings document (10,000 history records, 5,000 dictionary
// words) in the three forms and prints throughput and round-trip times.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "config/types/document_io.hpp"
#include "large_document.hpp"

namespace {

using namespace murmo::config;
using Clock = std::chrono::steady_clock;

// Best of `runs` timings of `work`, in milliseconds.
double best_ms(int runs, const std::function<void()>& work) {
    // Starts above any real timing, so the first run replaces it. The minimum is kept because
    // other work on the machine can only lengthen a run; with `runs` at 0 this value would come
    // back unchanged.
    double best = 1e300;
    for (int i = 0; i < runs; ++i) {
        const auto start = Clock::now();
        work();
        best = std::min(best, std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }
    return best;
}

// Decimal megabytes over seconds: 5,000,000 bytes in 20 ms is 5 / 0.02 = 250 MB/s.
double mb_per_s(std::size_t bytes, double ms) { return bytes / 1e6 / (ms / 1e3); }

}  // namespace

int main() {
    const AppConfig config = murmo::bench::large_document();
    // The inputs of the read timings are made once, out here, so those timings contain no writing.
    const std::string file_text = to_file_text(config);
    const std::string compact_text = to_compact_text(config);
    const JsonValue value = to_value(config);
    const int runs = 15;

    std::printf("document: %zu history records, %zu dictionary words; file form %.2f MB, compact %.2f MB\n",
                config.history.records.size(), config.dictionary.words.size(), file_text.size() / 1e6,
                compact_text.size() / 1e6);

    // Receives each parsed document, which keeps the reads from being unused work and leaves a
    // result to compare at the end. The assignment is part of the timed read.
    AppConfig sink;
    const double read_file_ms = best_ms(runs, [&] { sink = *parse_app_config(file_text); });
    const double read_compact_ms = best_ms(runs, [&] { sink = *parse_app_config(compact_text); });
    const double read_value_ms = best_ms(runs, [&] { sink = *app_config_from_value(value); });
    // Adds up result sizes only so that each written form is used; the total is never printed.
    std::size_t written = 0;
    const double write_file_ms = best_ms(runs, [&] { written += to_file_text(config).size(); });
    const double write_compact_ms = best_ms(runs, [&] { written += to_compact_text(config).size(); });
    const double write_value_ms = best_ms(runs, [&] { written += to_value(config).size(); });
    // Timed as one piece of work instead of adding the two figures above, whose best runs need not
    // fall together. These leave `sink` alone.
    const double round_file_ms = best_ms(runs, [&] { written += to_file_text(*parse_app_config(file_text)).size(); });
    const double round_compact_ms =
        best_ms(runs, [&] { written += to_compact_text(*parse_app_config(compact_text)).size(); });
    const double round_value_ms = best_ms(runs, [&] { written += to_value(*app_config_from_value(value)).size(); });

    std::printf("%-14s %10s %10s %12s\n", "form", "read ms", "write ms", "read MB/s");
    std::printf("%-14s %10.2f %10.2f %12.1f\n", "file text", read_file_ms, write_file_ms,
                mb_per_s(file_text.size(), read_file_ms));
    std::printf("%-14s %10.2f %10.2f %12.1f\n", "compact text", read_compact_ms, write_compact_ms,
                mb_per_s(compact_text.size(), read_compact_ms));
    std::printf("%-14s %10.2f %10.2f %12s\n", "value", read_value_ms, write_value_ms, "-");
    std::printf("round trip (read + write): file %.2f ms, compact %.2f ms, value %.2f ms\n", round_file_ms,
                round_compact_ms, round_value_ms);
    std::printf("write throughput: file %.1f MB/s, compact %.1f MB/s\n", mb_per_s(file_text.size(), write_file_ms),
                mb_per_s(compact_text.size(), write_compact_ms));
    // `sink` still holds the last document read from the value form, so the exit code is 0 only if
    // that form gives back an equal config. The two text forms are timed but not compared here.
    return sink == config && written > 0 ? 0 : 1;
}
