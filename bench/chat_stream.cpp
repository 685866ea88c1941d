// A long streamed chat reply through the real program, on an X display (re-runs itself under
// Xvfb and a private session bus when none is set): the program's own start-up with its
// windows and embedded pages, the chat pointed at a local chat-completions service, and a
// typed question sent from the chat window's page. The service streams a reply of known
// length in pieces of a fixed size, spread evenly over a fixed time. For each case it prints
//   - the time from the first piece written to the last chat:delta sent, and to the chat
//     page holding the whole reply, against the time the service took to send it;
//   - the number of chat:delta events sent and the number the chat page received;
//   - the peak resident memory above idle of the program and of its web processes;
//   - the longest stall of the chat page's script thread (the longest gap between ticks of a
//     5 ms timer, from the question to the end of the turn).
//
// Each case runs in a fresh program of its own (this program again, with --case), watched
// from here: a case whose program and web processes together pass the memory bound, or that
// does not end in time, is killed and reported as not measurable, so a runaway case never
// takes the shared machine down.
//
//   bench_chat_stream [--rate KB/s, default 20] [--bound MiB, default 4096]
//   bench_chat_stream --case BYTES PIECE --root DIR [--rate KB/s]   (one case, unwatched)
//
// Targets (the 200 KB cases): the whole reply shown within 1.2 x the service's time; peak
// memory of the program and its web processes under 300 MiB above idle; no stall over 100 ms.

#include <fmt/format.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "config/secure/secure_store.hpp"
#include "framework/app.hpp"
#include "framework/gtk/host_window.hpp"
#include "framework/json.hpp"
#include "in_program.hpp"
#include "platform/keychain/fake_keychain.hpp"
#include "runtime/runtime.hpp"
#include "state/app_state.hpp"
#include "support/eventually.hpp"
#include "support/fake_chat_server.hpp"
#include "figures.hpp"
#include "page_script.hpp"
#include "processes.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using murmo::Json;
using murmo::test::FakeChatServer;

struct Case {
    std::size_t bytes;
    std::size_t piece;
    double rate = 0;  // KB/s; 0: the bench's rate
};

// First a short reply at a slow pace, one piece every 39 ms, each shown as it comes: the
// page's stalls that have nothing to do with long replies. Then long answers of 80 and 200 KB
// in 4- and 1-byte pieces, and a shorter one whose cost without gathering stays measurable.
const std::vector<Case> kCases = {{1024, 4, 0.1},   {32 * 1024, 4},  {80 * 1024, 4},
                                  {80 * 1024, 1},   {200 * 1024, 4}, {200 * 1024, 1}};

// --- Processes and memory ------------------------------------------------------------------

// Resident memory of one process in MiB (0 once it is gone).
double rss_mib(pid_t pid) {
    std::ifstream statm("/proc/" + std::to_string(pid) + "/statm");
    long size = 0, resident = 0;
    if (!(statm >> size >> resident)) return 0;
    return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

std::string command_name(pid_t pid) {
    std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
    std::string name;
    std::getline(comm, name);
    return name;
}

struct Memory {
    double program = 0;
    double web = 0;  // every web content process of the program
    double together() const { return program + web; }
};

Memory memory_now() {
    Memory now{rss_mib(getpid()), 0};
    for (auto pid : murmo::bench::process_tree(getpid())) {
        if (command_name(pid).starts_with("WebKitWebProces")) now.web += rss_mib(pid);
    }
    return now;
}

struct Peaks {
    Memory each;     // each one's own peak
    double together = 0;  // the peak of the sum
};

// Samples the memory every 10 ms and keeps the peaks.
class MemorySampler {
public:
    MemorySampler() : thread_([this](std::stop_token stop) { run(stop); }) {}
    Peaks peaks() {
        std::lock_guard lock(mutex_);
        return {peak_, together_};
    }

private:
    void run(std::stop_token stop) {
        while (!stop.stop_requested()) {
            auto now = memory_now();
            {
                std::lock_guard lock(mutex_);
                peak_.program = std::max(peak_.program, now.program);
                peak_.web = std::max(peak_.web, now.web);
                together_ = std::max(together_, now.together());
            }
            std::this_thread::sleep_for(10ms);
        }
    }

    std::mutex mutex_;
    Memory peak_;
    double together_ = 0;
    std::jthread thread_;
};

// --- The chat page ---------------------------------------------------------------------------

murmo::framework::App* the_app = nullptr;

// A script's value in the chat page, and polling for one.
Json evaluate(const std::string& script) { return murmo::bench::evaluate(*the_app, "chat", script); }
Json wait_for(const std::string& script, std::chrono::seconds limit) {
    return murmo::bench::wait_for(*the_app, "chat", script, limit);
}

// Installed in the chat page before the question: a 5 ms timer whose longest gap is the
// longest stall, and a second listener of chat:delta that counts the events and notes (in
// wall-clock milliseconds) when the whole reply had arrived. The page's own view is untouched.
std::string monitor_script(std::size_t reply_length) {
    return "(() => { const ipc = window.__MURMO_IPC__;"
           " const b = window.__bench = { expected: " +
           std::to_string(reply_length) +
           ", maxGap: 0, deltas: 0, fullAt: null, doneAt: null, failed: null, stalls: [] };"
           " let last = performance.now();"
           " const tick = () => { const now = performance.now(); const gap = now - last; b.maxGap = Math.max(b.maxGap, gap);"
           " if (gap > 50 && b.stalls.length < 20) b.stalls.push({ gap: Math.round(gap), deltas: b.deltas, whole: b.fullAt !== null });"
           " last = now; if (b.doneAt === null) setTimeout(tick, 5); };"
           " setTimeout(tick, 5);"
           " ipc.listen('chat:delta', (p) => { b.deltas += 1;"
           " if (b.fullAt === null && p.accumulated.length === b.expected) b.fullAt = Date.now(); });"
           " ipc.invoke('send_chat_message', { text: 'write a long answer' })"
           ".then(() => { b.doneAt = Date.now(); }, (e) => { b.failed = String(e); b.doneAt = Date.now(); });"
           " return true; })()";
}

std::int64_t wall_ms(std::chrono::system_clock::time_point at) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(at.time_since_epoch()).count();
}

// An ordinary long answer in plain ASCII (so one-byte pieces are whole characters), with a
// line break every 70 or so bytes, exactly `bytes` long.
std::string reply_text(std::size_t bytes) {
    std::string text;
    for (int line = 1; text.size() < bytes; ++line) {
        text += "Line " + std::to_string(line) + ": the streamed answer goes on, piece by piece, to the end.\n";
    }
    text.resize(bytes);
    return text;
}

// Writes the reply's pieces into the live stream, spread evenly over `duration`, a batch
// every 2 ms, then the end of the stream.
void pace(murmo::test::LiveStream& live, const std::string& text, std::size_t piece, Clock::duration duration,
          std::atomic<std::size_t>& pushed) {
    const std::size_t count = (text.size() + piece - 1) / piece;
    const auto start = Clock::now();
    std::size_t sent = 0;
    while (sent < count) {
        pushed = sent;
        const double share = std::min(1.0, std::chrono::duration<double>(Clock::now() - start) / duration);
        const auto due = std::min(count, static_cast<std::size_t>(share * static_cast<double>(count)));
        std::string batch;
        for (; sent < due; ++sent) {
            batch += FakeChatServer::event(FakeChatServer::content_chunk(std::string_view(text).substr(sent * piece, piece)));
        }
        if (!batch.empty()) live.push(std::move(batch));
        std::this_thread::sleep_for(2ms);
    }
    pushed = sent;
    live.push(FakeChatServer::event("[DONE]"));
    live.close();
}

// One case in this program: prints its figures; non-zero when it could not run.
// Keeps a line in `file` saying how far the case has got, for the watcher to print should it
// have to stop the case.
class Progress {
public:
    Progress(fs::path file, std::function<std::string()> describe)
        : thread_([file = std::move(file), describe = std::move(describe)](std::stop_token stop) {
              while (!stop.stop_requested()) {
                  std::ofstream(file.string() + ".new") << describe() << '\n';
                  fs::rename(file.string() + ".new", file);
                  std::this_thread::sleep_for(200ms);
              }
          }) {}

private:
    std::jthread thread_;
};

int run_case(const Case& c, double rate_kb_per_s, const fs::path& progress_file) {
    if (wait_for("document.querySelector('[data-view=\"ChatWindow\"]') !== null", 120s).is_null()) {
        std::puts("the chat page did not come up");
        return 1;
    }
    auto state = the_app->states().try_get<murmo::state::AppState>();
    if (!state) {
        std::puts("the application state was never published");
        return 1;
    }
    FakeChatServer server;
    {
        auto settings = state->config->lock();
        settings->ai.use_builtin = false;
        settings->ai.base_url = server.base_url();
        settings->ai.api_key = "sk-bench-key";
        settings->ai.model = "bench";
    }
    // Opens the chat window (empty), as the chat hotkey would, and lets it settle.
    evaluate("window.__MURMO_IPC__.invoke('trigger_chat_mode', {}); true");
    std::this_thread::sleep_for(1500ms);

    const std::string text = reply_text(c.bytes);
    auto live = std::make_shared<murmo::test::LiveStream>();
    server.enqueue(FakeChatServer::live_stream(live));

    // Shared with the observer, which stays registered for the program's life.
    struct Seen {
        std::mutex mutex;
        std::optional<std::chrono::system_clock::time_point> first_written, last_written, last_emitted;
        std::size_t emitted = 0;
    };
    auto seen = std::make_shared<Seen>();
    live->on_written([seen] {
        std::lock_guard lock(seen->mutex);
        auto now = std::chrono::system_clock::now();
        if (!seen->first_written) seen->first_written = now;
        seen->last_written = now;
    });
    the_app->add_event_observer([seen](const auto&, const std::string& event, const murmo::framework::Payload&) {
        if (event != "chat:delta") return;
        std::lock_guard lock(seen->mutex);
        ++seen->emitted;
        seen->last_emitted = std::chrono::system_clock::now();
    });

    const auto idle = memory_now();
    std::optional<MemorySampler> sampler;
    sampler.emplace();
    if (evaluate(monitor_script(text.size())).is_null()) {
        std::puts("the monitor could not be installed in the chat page");
        return 1;
    }
    if (!murmo::test::eventually([&] { return server.request_count() > 0; }, 30s)) {
        std::puts("the question never reached the service");
        return 1;
    }
    const auto send_time = std::chrono::duration_cast<Clock::duration>(
        std::chrono::duration<double>(static_cast<double>(c.bytes) / 1024.0 / rate_kb_per_s));
    const std::size_t pieces = (c.bytes + c.piece - 1) / c.piece;
    std::atomic<std::size_t> pushed = 0;
    std::optional<Progress> progress;
    progress.emplace(progress_file, [&] {
        std::lock_guard lock(seen->mutex);
        const auto now = std::chrono::system_clock::now();
        const double since =
            seen->first_written ? std::chrono::duration<double>(now - *seen->first_written).count() : 0;
        return fmt::format("{:.1f} s after the first piece: the service had sent {} of {} pieces, the program {} chat:delta",
                           since, pushed.load(), pieces, seen->emitted);
    });
    std::thread writer([&] { pace(*live, text, c.piece, send_time, pushed); });
    writer.join();
    auto page = wait_for("window.__bench.doneAt !== null && window.__bench", 600s);
    const auto peak = sampler->peaks();
    sampler.reset();
    progress.reset();

    std::lock_guard lock(seen->mutex);
    const auto& first_written = seen->first_written;
    const auto& last_written = seen->last_written;
    const auto& last_emitted = seen->last_emitted;
    std::printf("%zu KB in %zu-byte pieces (%zu pieces) at %.1f KB/s:\n", c.bytes / 1024, c.piece, pieces, rate_kb_per_s);
    if (page.is_null() || !first_written || !last_written) {
        std::puts("  the turn did not end within 600 s");
        return 1;
    }
    if (!page["failed"].is_null()) std::printf("  send_chat_message failed: %s\n", page["failed"].dump().c_str());
    const double service_s = std::chrono::duration<double>(*last_written - *first_written).count();
    const auto first_ms = wall_ms(*first_written);
    std::printf("  the service sent it in %.2f s\n", service_s);
    if (last_emitted) {
        std::printf("  last chat:delta sent %.2f s after the first piece\n",
                    static_cast<double>(wall_ms(*last_emitted) - first_ms) / 1000.0);
    }
    if (page["fullAt"].is_number()) {
        const double shown_s = static_cast<double>(page["fullAt"].get<std::int64_t>() - first_ms) / 1000.0;
        std::printf("  the chat page held the whole reply %.2f s after the first piece (%.2f x the service's time)\n",
                    shown_s, shown_s / service_s);
    } else {
        std::puts("  the chat page never received the whole reply in a chat:delta");
    }
    std::printf("  turn ended (send_chat_message answered) %.2f s after the first piece\n",
                static_cast<double>(page["doneAt"].get<std::int64_t>() - first_ms) / 1000.0);
    std::printf("  chat:delta events: %zu sent, %d received by the chat page\n", seen->emitted, page["deltas"].get<int>());
    std::printf("  peak resident memory above idle: program %+.0f MiB, web processes %+.0f MiB, together %+.0f MiB "
                "(idle %.0f and %.0f MiB)\n",
                peak.each.program - idle.program, peak.each.web - idle.web, peak.together - idle.together(),
                idle.program, idle.web);
    std::printf("  longest stall of the chat page's script thread: %.0f ms\n", page["maxGap"].get<double>());
    std::string stalls;
    for (const auto& stall : page["stalls"]) {
        stalls += fmt::format("{}{} ms after {} events{}", stalls.empty() ? "" : "; ", stall["gap"].get<int>(),
                              stall["deltas"].get<int>(), stall["whole"].get<bool>() ? " (the whole reply had come)" : "");
    }
    if (!stalls.empty()) std::printf("  stalls over 50 ms: %s\n", stalls.c_str());
    std::fflush(stdout);
    return 0;
}

int case_in_program(const Case& c, double rate, const fs::path& root) {
    murmo::bench::use_private_folders(root);
    // No keyring on the private session bus: the credentials live in memory.
    murmo::config::secure::install_keychain(std::make_shared<murmo::platform::keychain::FakeKeychain>());

    return murmo::bench::run_program_with([&](murmo::framework::App& app) {
        the_app = &app;
        return run_case(c, rate, root / "progress");
    });
}

// --- The watcher -------------------------------------------------------------------------------

void kill_tree(pid_t root) {
    auto tree = murmo::bench::process_tree(root);
    for (auto pid : tree) kill(pid, SIGKILL);
}

// Runs one case in a child program; kills it once its processes pass `bound_mib` together or
// after 15 minutes.
void watch_case(const Case& c, double rate, double bound_mib) {
    // The case's home and data folders; removed here, since a killed case cannot.
    char pattern[] = "/tmp/murmo-bench-chat-XXXXXX";
    const fs::path root = mkdtemp(pattern);
    std::string self = fs::canonical("/proc/self/exe").string();
    std::vector<std::string> words = {self,     "--case", std::to_string(c.bytes), std::to_string(c.piece),
                                      "--rate", std::to_string(c.rate > 0 ? c.rate : rate), "--root", root.string()};
    std::vector<char*> argv;
    for (auto& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    pid_t child = 0;
    if (posix_spawn(&child, self.c_str(), nullptr, nullptr, argv.data(), environ) != 0) {
        std::puts("cannot start a case");
        fs::remove_all(root);
        return;
    }
    const auto start = Clock::now();
    double peak = 0;
    int status = 0;
    while (waitpid(child, &status, WNOHANG) == 0) {
        double total = 0;
        for (auto pid : murmo::bench::process_tree(child)) total += rss_mib(pid);
        peak = std::max(peak, total);
        const bool over = total > bound_mib;
        if (over || Clock::now() - start > 15min) {
            kill_tree(child);
            waitpid(child, &status, 0);
            std::string reached;
            std::getline(std::ifstream(root / "progress"), reached);
            std::printf("%zu KB in %zu-byte pieces: not measurable, stopped after %.1f s: %s\n", c.bytes / 1024, c.piece,
                        std::chrono::duration<double>(Clock::now() - start).count(),
                        over ? ("the program and its web processes passed " + std::to_string(static_cast<int>(bound_mib)) +
                                " MiB together")
                                   .c_str()
                             : "no end within 15 minutes");
            if (!reached.empty()) std::printf("  by then, %s\n", reached.c_str());
            std::fflush(stdout);
            fs::remove_all(root);
            return;
        }
        std::this_thread::sleep_for(20ms);
    }
    std::printf("  (the case's processes peaked at %.0f MiB together, start-up included)\n", peak);
    std::fflush(stdout);
    fs::remove_all(root);
}

}  // namespace

int main(int argc, char** argv) {
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    // No accessibility bus is wanted on the private display.
    setenv("NO_AT_BRIDGE", "1", 0);
    if (auto failed = murmo::bench::rerun_on_private_display(argc, argv)) return *failed;
    double rate = 20;
    double bound = 4096;
    std::optional<Case> one;
    fs::path root;
    for (int i = 1; i < argc; ++i) {
        std::string word = argv[i];
        if (word == "--rate" && i + 1 < argc) rate = std::max(0.01, std::atof(argv[++i]));
        if (word == "--bound" && i + 1 < argc) bound = std::max(256.0, std::atof(argv[++i]));
        if (word == "--case" && i + 2 < argc) {
            one = Case{std::strtoul(argv[i + 1], nullptr, 10), std::max<std::size_t>(1, std::strtoul(argv[i + 2], nullptr, 10))};
            i += 2;
        }
        if (word == "--root" && i + 1 < argc) root = argv[++i];
    }
    if (one && !root.empty()) murmo::base::end_process(case_in_program(*one, rate, root));

    std::printf("chat reply streamed through the program: service rate %.0f KB/s, memory bound %.0f MiB per case\n", rate,
                bound);
    for (const auto& c : kCases) watch_case(c, rate, bound);
    return 0;
}
