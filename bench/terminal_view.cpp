// The terminal view under a flood, on an X display (re-runs itself under Xvfb and a private
// session bus when none is set): the program's own start-up opens the Feishu window, whose
// set-up page runs the user's shell in the terminal widget; `seq 1 N` is typed into it, and
// the page times how long the widget takes to show the last line, while it keeps calling a
// small command and timing the answers. The same command's output read from a plain
// pseudo-terminal, in the same run, is the yardstick.
//
//   bench_terminal_view [runs] [N]    (defaults 3 and 300000)

#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "framework/app.hpp"
#include "framework/gtk/host_window.hpp"
#include "framework/json.hpp"
#include "in_program.hpp"
#include "runtime/runtime.hpp"
#include "figures.hpp"
#include "page_script.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using murmo::Json;

murmo::framework::App* the_app = nullptr;

Json evaluate(const std::string& label, const std::string& script) {
    return murmo::bench::evaluate(*the_app, label, script);
}
Json wait_for(const std::string& label, const std::string& script, std::chrono::seconds limit = 120s) {
    return murmo::bench::wait_for(*the_app, label, script, limit);
}

// Seconds and bytes of `seq 1 N` run by bash in a plain pseudo-terminal, read to the end.
std::pair<double, std::size_t> plain_pty(int count) {
    struct winsize size {};
    size.ws_row = 24;
    size.ws_col = 80;
    int master = -1;
    auto start = Clock::now();
    pid_t child = forkpty(&master, nullptr, nullptr, &size);
    if (child == 0) {
        std::string command = "seq 1 " + std::to_string(count);
        execl("/bin/bash", "bash", "-c", command.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    std::size_t total = 0;
    char buffer[4096];
    for (;;) {
        ssize_t got = read(master, buffer, sizeof buffer);
        if (got <= 0) break;  // EIO once the child's side is closed
        total += static_cast<std::size_t>(got);
    }
    double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    close(master);
    waitpid(child, nullptr, 0);
    return {seconds, total};
}

// In the page: types the command through the bridge, counts the bytes the widget is handed,
// and times until a row shows the last number; meanwhile app_is_ready is called over and
// over and its answers timed. The outcome lands in window.__bench.
std::string flood_script(int count) {
    std::string last = std::to_string(count);
    return R"JS((() => {
  const ipc = window.__MURMO_IPC__;
  window.__bench = null;
  let bytes = 0;
  let flooding = true;
  let firstData = null;
  let lastData = null;
  let events = 0;
  const listener = ipc.listen('terminal:data', (data) => {
    bytes += data.length;
    events += 1;
    lastData = performance.now();
    if (firstData === null) firstData = lastData;
  });
  const answers = [];
  const probe = async () => {
    while (flooding) {
      const t = performance.now();
      await ipc.invoke('app_is_ready', {});
      answers.push(performance.now() - t);
      await new Promise((resolve) => setTimeout(resolve, 10));
    }
  };
  const shown = () => [...document.querySelectorAll('.xterm-rows > div')].some((row) => row.textContent.trim() === ')JS" +
           last + R"JS(');
  let frames = 0;
  const countFrames = () => { if (flooding) { frames += 1; requestAnimationFrame(countFrames); } };
  requestAnimationFrame(countFrames);
  const start = performance.now();
  ipc.invoke('terminal_write', { data: [...new TextEncoder().encode('seq 1 )JS" + std::to_string(count) + R"JS(\r')] });
  const probing = probe();
  const check = () => {
    if (!shown()) { setTimeout(check, 2); return; }
    const elapsed = performance.now() - start;
    flooding = false;
    probing.then(async () => {
      ipc.unlisten(await listener);
      answers.sort((a, b) => a - b);
      window.__bench = { elapsed, bytes, events, frames, firstData: firstData - start, lastData: lastData - start, calls: answers.length, median: answers[Math.floor(answers.length / 2)] ?? null,
                         p95: answers[Math.floor(answers.length * 0.95)] ?? null };
    });
  };
  check();
  return 'started';
})())JS";
}

using murmo::bench::median;

int bench(int runs, int count) {
    if (wait_for("main", "document.body && document.body.innerText.includes('murmo') ? true : null").is_null()) {
        std::puts("the main window's page did not come up");
        return 1;
    }
    evaluate("main", "window.__MURMO_IPC__.invoke('feishu_open_window', {}); 1");
    // The set-up page (lark-cli is not found here) with its shell's prompt.
    if (wait_for("feishu", "(() => { const row = document.querySelector('.xterm-rows > div');"
                           " return row && row.textContent.trim() !== '' ? true : null; })()")
            .is_null()) {
        std::puts("the terminal did not show a prompt");
        return 1;
    }
    std::printf("terminal view: seq 1 %d, %d runs\n", count, runs);
    std::vector<double> widget, plain, rates, answer_medians;
    for (int run = 0; run < runs; ++run) {
        evaluate("feishu", "window.__MURMO_IPC__.invoke('terminal_write', { data: [...new TextEncoder().encode('clear\\r')] }); 1");
        std::this_thread::sleep_for(500ms);
        evaluate("feishu", flood_script(count));
        auto outcome = wait_for("feishu", "window.__bench");
        if (outcome.is_null()) {
            std::puts("the widget never showed the last line");
            return 1;
        }
        auto [plain_seconds, plain_bytes] = plain_pty(count);
        double seconds = outcome["elapsed"].get<double>() / 1000;
        double bytes = outcome["bytes"].get<double>();
        double rate = bytes / seconds / 1e6;
        double answer = outcome["median"].is_number() ? outcome["median"].get<double>() : -1;
        std::printf("  run %d: widget %.3f s for %.2f MB (%.2f MB/s); plain pty %.3f s for %.2f MB; ratio %.1f; "
                    "app_is_ready during the flood: %d calls, median %.2f ms, p95 %.2f ms\n",
                    run + 1, seconds, bytes / 1e6, rate, plain_seconds, plain_bytes / 1e6, seconds / plain_seconds,
                    outcome["calls"].get<int>(), answer, outcome["p95"].is_number() ? outcome["p95"].get<double>() : -1);
        std::printf("         %d events; the first came %.0f ms after the command, the last %.0f ms after it; %d frames\n",
                    outcome["events"].get<int>(), outcome["firstData"].get<double>(), outcome["lastData"].get<double>(),
                    outcome["frames"].get<int>());
        std::fflush(stdout);
        widget.push_back(seconds);
        plain.push_back(plain_seconds);
        rates.push_back(rate);
        answer_medians.push_back(answer);
    }
    double rate = median(rates);
    double answer = median(answer_medians);
    std::printf("median: widget %.3f s, plain pty %.3f s, ratio %.1f; %.2f MB/s into the widget (target >= 2) %s; "
                "command answered in %.2f ms median during the flood (target <= 50) %s\n",
                median(widget), median(plain), median(widget) / median(plain), rate, rate >= 2 ? "ok" : "MISSED", answer,
                answer >= 0 && answer <= 50 ? "ok" : "MISSED");
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (auto failed = murmo::bench::rerun_on_private_display(argc, argv)) return *failed;
    int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    int count = argc > 2 ? std::max(1, std::atoi(argv[2])) : 300000;

    // A private home and data folders, bash as the shell.
    char pattern[] = "/tmp/murmo-bench-terminal-XXXXXX";
    fs::path root = mkdtemp(pattern);
    murmo::bench::use_private_folders(root);
    setenv("SHELL", "/bin/bash", 1);
    setenv("NO_AT_BRIDGE", "1", 0);

    int status = murmo::bench::run_program_with([&](murmo::framework::App& app) {
        the_app = &app;
        return bench(runs, count);
    });
    fs::remove_all(root);
    murmo::base::end_process(status);
}
