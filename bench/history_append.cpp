// bench_history_append: the floating page's history append with a long history, through the
// real page. Five held dictations of the real `murmo` on the end-to-end test's desktop
// (with-desktop.sh, which this program starts itself under), with the settings file of years
// of use (10,000 history records, 5,000 words) in place before the start. The bridge's trace
// lines time each call in the main process; for every dictation the bench prints
//   append → saved    the insertion's answer to the floating page, until the page's
//                     settings write has been answered (the file is saved by then);
//   in the page       the part of that before the write reached the main process: what
//                     the page and the bridge did with the history before sending it;
//   write             the write itself in the main process;
//   re-reads          the write's answer until the main and settings windows have their
//                     fresh copy of the settings (both re-read on config:updated).
//
//   build/bin/bench_history_append        (its folder: build/test-output/history-bench)
//
// Target: append → saved ≤ 150 ms (median).

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "config/types/document_io.hpp"
#include "end_to_end/desktop.hpp"
#include "end_to_end/scenario.hpp"
#include "figures.hpp"
#include "large_document.hpp"
#include "support/test_env.hpp"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace murmo::test::e2e;
using murmo::test::eventually;

namespace {

constexpr int kRuns = 5;
constexpr auto kHold = 3s;
const std::vector<std::string> kKeys = {"Alt_L", "period"};
// The bridge's trace lines: "<command> from <window>" when a call reaches the main process,
// "... answered" when its reply is ready.
constexpr const char* kLogFilter = "murmo_lib=debug,murmo_lib::framework::gtk::bridge=trace";
// The floating page's settings write after an insertion, by either command it may use.
const std::vector<std::string> kWrites = {"update_config from floating", "append_history_record from floating"};

struct Run {
    double append_to_saved = 0, in_page = 0, write = 0, re_reads = 0;
};

bool has(const LogLine& line, const std::string& part) { return line.text.find(part) != std::string::npos; }
bool ends_with(const LogLine& line, const std::string& part) { return line.text.ends_with(part); }

double ms(std::int64_t from, std::int64_t to) { return static_cast<double>(to - from) / 1000.0; }

// Index of the n-th (from 0) line that is the answer of a floating page's write.
std::optional<std::size_t> nth_write_answer(const std::vector<LogLine>& lines, int n) {
    for (std::size_t i = 0; i < lines.size(); ++i) {
        for (const auto& write : kWrites) {
            if (ends_with(lines[i], write + " answered") && n-- == 0) return i;
        }
    }
    return std::nullopt;
}

// The stamp of the last line before `before` ending with `part`.
std::optional<std::int64_t> last_before(const std::vector<LogLine>& lines, std::size_t before, const std::string& part) {
    for (std::size_t i = before; i-- > 0;) {
        if (ends_with(lines[i], part)) return lines[i].utc_micros;
    }
    return std::nullopt;
}

// The stamp of the first line after `after` ending with `part`.
std::optional<std::int64_t> first_after(const std::vector<LogLine>& lines, std::size_t after, const std::string& part) {
    for (std::size_t i = after + 1; i < lines.size(); ++i) {
        if (ends_with(lines[i], part)) return lines[i].utc_micros;
    }
    return std::nullopt;
}

// The scenario's settings with the history and dictionary of years of use; the number of
// records, or nothing when the scenario's file could not be read.
std::optional<std::size_t> write_long_history(const fs::path& app_data) {
    auto file = app_data / "config.json";
    auto config = murmo::config::parse_app_config(murmo::test::read_file(file));
    if (!config) return std::nullopt;
    auto large = murmo::bench::large_document();
    config->history = std::move(large.history);
    config->dictionary.words = std::move(large.dictionary.words);
    config->stats = large.stats;
    murmo::test::write_file(file, murmo::config::to_file_text(*config));
    return config->history.records.size();
}

std::optional<Run> dictate(Scenario& scenario, Desktop& desktop, int index) {
    scenario.server().enqueue(murmo::test::FakeChatServer::text("你好，世界。"));
    if (!scenario.target().clear()) return std::nullopt;
    desktop.press_keys(kKeys);
    std::this_thread::sleep_for(kHold);
    desktop.release_keys(kKeys);

    std::optional<std::size_t> answer;
    std::vector<LogLine> lines;
    // The write, then both windows' fresh copies after it.
    bool done = eventually(
        [&] {
            lines = scenario.log_lines();
            answer = nth_write_answer(lines, index);
            return answer && first_after(lines, *answer, "get_config from main answered") &&
                   first_after(lines, *answer, "get_config from settings answered");
        },
        30s);
    if (!done) {
        std::fprintf(stderr, "run %d: the history write or the re-reads did not come:%s", index + 1,
                     scenario.log_tail().c_str());
        return std::nullopt;
    }
    auto saved = lines[*answer].utc_micros;
    auto inserted = last_before(lines, *answer, "inject_text from floating answered");
    std::optional<std::int64_t> arrived;
    for (const auto& write : kWrites) {
        if (has(lines[*answer], write)) arrived = last_before(lines, *answer, write);
    }
    auto main_copy = first_after(lines, *answer, "get_config from main answered");
    auto settings_copy = first_after(lines, *answer, "get_config from settings answered");
    if (!inserted || !arrived) {
        std::fprintf(stderr, "run %d: the insertion or the write's arrival is not in the log\n", index + 1);
        return std::nullopt;
    }
    Run run;
    run.append_to_saved = ms(*inserted, saved);
    run.in_page = ms(*inserted, *arrived);
    run.write = ms(*arrived, saved);
    run.re_reads = ms(saved, std::max(*main_copy, *settings_copy));
    return run;
}

}  // namespace

int main(int argc, char** argv) {
    if (auto failed = murmo::bench::rerun_on_test_desktop(MURMO_E2E_DESKTOP_SCRIPT, argc, argv)) return *failed;
    // The shared speech test data of the build tree.
    ::setenv("MURMO_BINARY_DIR", fs::path(MURMO_E2E_OUTPUT_DIR).parent_path().c_str(), 0);
    ::setenv("MURMO_SOURCE_DIR", fs::path(MURMO_E2E_DESKTOP_SCRIPT).parent_path().parent_path().parent_path().c_str(),
             0);

    Scenario scenario(fs::path(MURMO_E2E_OUTPUT_DIR) / "history-bench");
    Desktop desktop;
    auto records_before = write_long_history(scenario.app_data());
    if (!scenario.setup_error().empty() || !desktop.ok() || !records_before) {
        std::fprintf(stderr, "set-up: %s\n", scenario.setup_error().c_str());
        return 1;
    }
    const auto file_bytes = fs::file_size(scenario.app_data() / "config.json");
    for (auto error : {scenario.start_murmo(kLogFilter), scenario.start_target()}) {
        if (!error.empty()) {
            std::fprintf(stderr, "%s%s", error.c_str(), scenario.log_tail().c_str());
            return 1;
        }
    }
    // Every page has loaded its first copy of the settings before the first dictation.
    std::this_thread::sleep_for(3s);

    std::printf("settings file %.2f MB before the first dictation\n", static_cast<double>(file_bytes) / 1e6);
    std::printf("run  append→saved  in the page   write  re-reads   (ms)\n");
    std::vector<Run> runs;
    for (int i = 0; i < kRuns; ++i) {
        auto run = dictate(scenario, desktop, i);
        if (!run) return 1;
        runs.push_back(*run);
        std::printf("%3d  %12.1f  %11.1f  %6.1f  %8.1f\n", i + 1, run->append_to_saved, run->in_page, run->write,
                    run->re_reads);
        std::this_thread::sleep_for(1500ms);  // the panel hides, the entry settles
    }
    scenario.stop_murmo();

    // Every dictation's record is in the file, on top of the ones it started with.
    auto saved = murmo::config::parse_app_config(murmo::test::read_file(scenario.app_data() / "config.json"));
    const std::size_t expected = *records_before + kRuns;
    if (!saved || saved->history.records.size() != expected || saved->history.records.front().injected_text.empty()) {
        std::fprintf(stderr, "the settings file does not hold the %zu records expected\n", expected);
        return 1;
    }

    auto median_of = [&](double Run::*stage) {
        std::vector<double> values;
        for (const auto& run : runs) values.push_back(run.*stage);
        return murmo::bench::median(values);
    };
    std::printf("\nmedians of %d dictations with %zu records in the file (ms)\n", kRuns, expected);
    std::printf("  append → record saved                     %8.1f   (target ≤ 150)\n", median_of(&Run::append_to_saved));
    std::printf("    in the page, before the write arrives   %8.1f\n", median_of(&Run::in_page));
    std::printf("    the write in the main process           %8.1f\n", median_of(&Run::write));
    std::printf("  saved → main and settings windows re-read %8.1f\n", median_of(&Run::re_reads));
    return 0;
}
