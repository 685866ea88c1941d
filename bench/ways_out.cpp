// bench_ways_out: takes each way the program ends many times, each a real process, and prints
// how the processes ended: the exit statuses and every death by a signal. Runs on the
// end-to-end test's desktop (with-desktop.sh, which this program starts itself under); the
// read-only ways need root.
//
//   build/bin/bench_ways_out [runs of the quick ways] [runs of the dictation and chat ways]
//       (defaults 100 and 20: 100 starts without a display, 50 quit signals in the first
//        1.5 s, 20 quits in each of the dictation and the chat reply, 20 of each read-only way)
//
// The quit signals are sent at a random moment of the first 1.5 s after the exec, whatever the
// process is doing then (the launcher keeps them blocked while the dynamic loader maps and
// links the program's libraries; only its first instructions, before the block, are exposed,
// which on a loaded machine may take the new process tens of milliseconds to reach). Each
// death by a signal is listed with where it came. For the quits during a dictation and a
// chat reply, the session states they met are counted.

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <random>
#include <string>

#include "support/test_env.hpp"
#include "ways_out/ways_out.hpp"
#include "figures.hpp"

namespace fs = std::filesystem;
using namespace murmo::test;
using namespace murmo::test::ways_out;

namespace {

struct Tally {
    int runs = 0;
    int skipped = 0;
    int problems = 0;
    int not_ended = 0;
    std::map<int, int> statuses;
    std::map<int, int> signals;
    std::vector<std::string> deaths;  // the note of each death by a signal
    std::map<std::string, int> states;  // the session state each quit met
};

// "…, in state Recording -> Processing" → "Recording -> Processing"; "" without one.
std::string state_of(const std::string& note) {
    static constexpr std::string_view kMark = "in state ";
    auto at = note.rfind(kMark);
    return at == std::string::npos ? std::string() : note.substr(at + kMark.size());
}

void take(const char* name, int runs, const std::function<Run(const fs::path&)>& way) {
    Tally tally;
    std::string skip_reason;
    for (int i = 0; i < runs; ++i) {
        TempDir scratch;
        auto run = way(scratch.path());
        ++tally.runs;
        if (auto state = state_of(run.note); !state.empty()) ++tally.states[state];
        if (!run.skipped.empty()) {
            skip_reason = run.skipped;
            ++tally.skipped;
            break;
        }
        if (!run.problem.empty()) {
            ++tally.problems;
            std::fprintf(stderr, "%s, run %d: %s\n", name, i + 1, run.problem.c_str());
        }
        if (!run.end) {
            ++tally.not_ended;
        } else if (run.end->signal) {
            ++tally.signals[*run.end->signal];
            tally.deaths.push_back(run.end->describe() + "; " + run.note);
        } else {
            ++tally.statuses[*run.end->exit_status];
        }
    }
    if (!skip_reason.empty()) {
        std::printf("%-48s skipped: %s\n", name, skip_reason.c_str());
        return;
    }
    std::string statuses;
    for (auto [status, count] : tally.statuses) statuses += " " + std::to_string(count) + "×" + std::to_string(status);
    int deaths = 0;
    for (auto [signal, count] : tally.signals) deaths += count;
    std::printf("%-48s %4d runs  exit statuses:%s  deaths by signal: %d  not ended: %d  not taken: %d\n", name,
                tally.runs, statuses.empty() ? " none" : statuses.c_str(), deaths, tally.not_ended, tally.problems);
    for (const auto& death : tally.deaths) std::printf("    %s\n", death.c_str());
    for (const auto& [state, count] : tally.states) std::printf("    quit in state %s: %d\n", state.c_str(), count);
    std::fflush(stdout);
}

std::chrono::milliseconds moment_below(std::mt19937& random, int limit_ms) {
    return std::chrono::milliseconds(std::uniform_int_distribution<int>(0, limit_ms - 1)(random));
}

}  // namespace

int main(int argc, char** argv) {
    if (auto failed = murmo::bench::rerun_on_test_desktop(MURMO_E2E_DESKTOP_SCRIPT, argc, argv)) return *failed;
    int quick = argc > 1 ? std::max(1, std::atoi(argv[1])) : 100;
    int slow = argc > 2 ? std::max(1, std::atoi(argv[2])) : 20;
    ::setenv("MURMO_BINARY_DIR", fs::path(MURMO_E2E_OUTPUT_DIR).parent_path().c_str(), 0);
    ::setenv("MURMO_SOURCE_DIR", fs::path(MURMO_E2E_DESKTOP_SCRIPT).parent_path().parent_path().parent_path().c_str(),
             0);
    std::mt19937 random(std::random_device{}());

    take("start without a display", quick, [](const fs::path& scratch) { return without_display(scratch); });
    take("program on a read-only data folder", slow,
         [](const fs::path& scratch) { return program_on_read_only_data(scratch); });
    take("harness on a read-only data folder", slow,
         [](const fs::path& scratch) { return harness_on_read_only_data(scratch); });
    take("SIGTERM in the first 1.5 s after the exec", quick / 2, [&](const fs::path& scratch) {
        return quit_signal_during_start(scratch, moment_below(random, 1500), true);
    });

    e2e::Scenario scenario(fs::path(MURMO_E2E_OUTPUT_DIR) / "ways-out-bench");
    e2e::Desktop desktop;
    if (!scenario.setup_error().empty() || !desktop.ok()) {
        std::fprintf(stderr, "set-up of the desktop ways: %s\n", scenario.setup_error().c_str());
        return 1;
    }
    take("quit during a dictation", slow, [&](const fs::path&) {
        return quit_during_dictation(scenario, desktop, moment_below(random, 3000));
    });
    take("quit during a streamed chat reply", slow, [&](const fs::path&) {
        return quit_during_chat_reply(scenario, desktop, moment_below(random, 1000));
    });
    return 0;
}
