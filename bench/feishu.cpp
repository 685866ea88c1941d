// Figures of the Feishu integration against the tests' stand-in lark-cli (python3):
//  1. run_lark_cli (search, probe, run, capture) against the floor of the same work done
//     with two bare posix_spawn runs of the same program (probe, then run with its output
//     read); target: at most 1.2 times the floor;
//  2. the inbox over 30 chats whose fetch takes 100 ms each, against the ideal of eight
//     fetches at a time: the listing, then ceil(30 / 8) rounds, a round being the time
//     eight fetches take when started together on eight plain threads (on a busy machine
//     eight python start-ups at once take longer than one alone); target: at most 1.3
//     times the ideal.
//
//   bench_feishu [runs, default 30]

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "feishu/app_data_dir.hpp"
#include "feishu/cli.hpp"
#include "feishu/commands.hpp"
#include "feishu/operations.hpp"
#include "runtime/runtime.hpp"
#include "state/app_state.hpp"
#include "support/fake_lark_cli.hpp"
#include "support/test_env.hpp"
#include "figures.hpp"

extern char** environ;

using Clock = std::chrono::steady_clock;
using murmo::Json;
using murmo::test::FakeLarkCli;

namespace {

double millis(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

using murmo::bench::median;

// One bare run: spawn, read standard output to its end, wait.
void spawn_and_wait(const std::string& program, const std::vector<std::string>& args) {
    int fds[2];
    if (::pipe(fds) != 0) std::abort();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ) != 0) std::abort();
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    char buffer[65536];
    while (::read(fds[0], buffer, sizeof buffer) > 0) {
    }
    ::close(fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
}

void runner_overhead(const FakeLarkCli& tool, int runs) {
    const std::vector<std::string> args = {"api",      "GET", "/open-apis/im/v1/chats", "--as", "user", "--page-all",
                                           "--format", "json"};
    std::vector<double> ours, floor;
    for (int i = 0; i < runs; ++i) {
        auto start = Clock::now();
        spawn_and_wait(tool.path().string(), {"--version"});
        spawn_and_wait(tool.path().string(), args);
        floor.push_back(millis(Clock::now() - start));

        start = Clock::now();
        if (!murmo::feishu::cli::run_lark_cli(args)) std::abort();
        ours.push_back(millis(Clock::now() - start));
    }
    const double ratio = median(ours) / median(floor);
    std::printf("run_lark_cli: median %.1f ms; two posix_spawn runs: median %.1f ms; ratio %.2f (target <= 1.2) %s\n",
                median(ours), median(floor), ratio, ratio <= 1.2 ? "ok" : "OVER");
}

void inbox_fan_out(FakeLarkCli& tool, const std::filesystem::path& data_dir, int runs) {
    const auto now =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
            .count();
    std::string chats;
    for (int i = 0; i < 30; ++i) chats += (i ? "," : "") + Json({{"chat_id", "oc_" + std::to_string(i)}}).dump();
    const std::string message = Json({{"message_id", "om"},
                                      {"sender", {{"id", "ou_peer"}}},
                                      {"create_time", std::to_string(now)},
                                      {"body", {{"content", R"({"text":"hi"})"}}}})
                                    .dump();
    tool.set_rules(Json::array({
        FakeLarkCli::answer({"/open-apis/im/v1/chats"}, R"({"data":{"items":[)" + chats + "]}}"),
        FakeLarkCli::answer({"--has-chatted"}, R"({"data":{"users":[]}})"),
        {{"has", {"/open-apis/im/v1/messages"}},
         {"delay_ms", 100},
         {"stdout", R"({"data":{"items":[)" + message + "]}}"}},
    }));
    auto state = murmo::state::AppState::create(murmo::config::AppConfig::defaults(), data_dir);
    state->feishu_name_cache->lock()->insert_or_assign("ou_peer", "Peer");  // fan-out only, no name jobs

    std::vector<double> inbox, ideal;
    for (int i = 0; i < runs; ++i) {
        auto start = Clock::now();
        if (!murmo::feishu::cli::list_chats()) std::abort();
        const double listing = millis(Clock::now() - start);
        start = Clock::now();
        std::vector<std::future<bool>> round;
        for (int k = 0; k < 8; ++k) {
            round.push_back(std::async(std::launch::async, [k] {
                return murmo::feishu::cli::fetch_messages("oc_" + std::to_string(k), 20).has_value();
            }));
        }
        for (auto& fetch : round) {
            if (!fetch.get()) std::abort();
        }
        const double round_time = millis(Clock::now() - start);
        ideal.push_back(listing + 4 * round_time);  // ceil(30 / 8) rounds

        start = Clock::now();
        auto cards = murmo::feishu::commands::fetch_inbox(*state, "ou_me", now);
        if (!cards || cards->size() != 30) std::abort();
        inbox.push_back(millis(Clock::now() - start));
    }
    const double ratio = median(inbox) / median(ideal);
    std::printf(
        "feishu_fetch_inbox, 30 chats, 100 ms fetches: median %.0f ms; eight-wide ideal: median %.0f ms; "
        "ratio %.2f (target <= 1.3) %s\n",
        median(inbox), median(ideal), ratio, ratio <= 1.3 ? "ok" : "OVER");
}

}  // namespace

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 30;
    murmo::test::TempDir dir;
    // The stand-in is the managed copy: found by the first probe, as an installed copy is.
    murmo::feishu::cli::set_app_data_dir(dir.path());
    FakeLarkCli tool(dir.path() / "bin");
    tool.add_rule(FakeLarkCli::answer({"/open-apis/im/v1/chats"}, R"({"data":{"items":[{"chat_id":"oc_1"}]}})"));
    runner_overhead(tool, runs);
    inbox_fan_out(tool, dir.path(), std::max(1, runs / 6));
    murmo::runtime::wait_idle();
    return 0;
}
