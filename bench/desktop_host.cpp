// Desktop host figures, on an X display (re-runs itself under Xvfb and a private session bus
// when none is set):
//   1. `murmo` from process start to the first answer of app_is_ready to the main window's
//      page, and the memory (PSS) of its process tree once its six windows are up;
//   2. the bridge round trip of a small command, measured in the page;
//   3. the delivery of a 500 KB event payload to one page and to all six.
//
//   bench_desktop_host [runs]

#include <fcntl.h>
#include <fmt/format.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "framework/app.hpp"
#include "framework/command_context.hpp"
#include "framework/gtk/gtk_backend.hpp"
#include "framework/gtk/host_window.hpp"
#include "lib/context.hpp"
#include "runtime/runtime.hpp"
#include "figures.hpp"

extern char** environ;

namespace murmo::assets {
framework::gtk::AssetTable host_test_page();
}

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

double ms_since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

struct Stats {
    double median;
    double min;
    double max;
    double p95;
};

Stats stats_of(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    auto at = [&](double q) { return values[static_cast<std::size_t>(q * static_cast<double>(values.size() - 1))]; };
    return {at(0.5), values.front(), values.back(), at(0.95)};
}

// --- 1. the real program ------------------------------------------------------------------

std::vector<pid_t> process_tree(pid_t root) {
    std::map<pid_t, std::vector<pid_t>> children;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        auto name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream stat(entry.path() / "stat");
        std::string line;
        std::getline(stat, line);
        auto close = line.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream rest(line.substr(close + 2));
        char state = 0;
        pid_t parent = 0;
        rest >> state >> parent;
        children[parent].push_back(std::stoi(name));
    }
    std::vector<pid_t> tree{root};
    for (std::size_t i = 0; i < tree.size(); ++i) {
        for (auto child : children[tree[i]]) tree.push_back(child);
    }
    return tree;
}

// Proportional set size of the process and its descendants, in MiB.
double pss_mib(pid_t root) {
    long total_kib = 0;
    for (auto pid : process_tree(root)) {
        std::ifstream rollup("/proc/" + std::to_string(pid) + "/smaps_rollup");
        std::string line;
        while (std::getline(rollup, line)) {
            if (line.starts_with("Pss:")) total_kib += std::atol(line.c_str() + 4);
        }
    }
    return static_cast<double>(total_kib) / 1024.0;
}

struct StartupRun {
    double ready_ms = -1;
    double main_loaded_ms = -1;
    std::size_t pages = 0;
    double pss = -1;
    std::size_t processes = 0;
};

StartupRun run_murmo_once(const fs::path& murmo, const fs::path& root) {
    fs::create_directories(root / "home");
    std::vector<std::string> variables = {"HOME=" + (root / "home").string(), "XDG_DATA_HOME=" + (root / "data").string(),
                                          "XDG_CACHE_HOME=" + (root / "cache").string(), "NO_COLOR=1",
                                          "MURMO_LOG=murmo_lib::framework::gtk=trace", "NO_AT_BRIDGE=1"};
    for (char** entry = environ; *entry; ++entry) {
        std::string_view text(*entry);
        if (!text.starts_with("HOME=") && !text.starts_with("XDG_") && !text.starts_with("MURMO_LOG=")) {
            variables.emplace_back(text);
        }
    }
    std::vector<char*> env;
    for (auto& variable : variables) env.push_back(variable.data());
    env.push_back(nullptr);

    int pipe_fds[2];
    if (pipe(pipe_fds) != 0) return {};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 2);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addclose(&actions, pipe_fds[0]);
    std::string program = murmo.string();
    char* argv[] = {program.data(), nullptr};
    pid_t pid = 0;
    auto start = Clock::now();
    int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, env.data());
    posix_spawn_file_actions_destroy(&actions);
    close(pipe_fds[1]);
    if (spawned != 0) return {};

    StartupRun run;
    std::set<std::string> loaded;
    std::string pending;
    // Reads the log until the main page has answered and all six pages loaded, or 20 s.
    auto deadline = start + 20s;
    while ((run.ready_ms < 0 || loaded.size() < 6) && Clock::now() < deadline) {
        pollfd readable{pipe_fds[0], POLLIN, 0};
        if (poll(&readable, 1, 100) <= 0) continue;
        char buffer[4096];
        auto got = read(pipe_fds[0], buffer, sizeof buffer);
        if (got <= 0) break;
        pending.append(buffer, static_cast<std::size_t>(got));
        for (auto end = pending.find('\n'); end != std::string::npos; end = pending.find('\n')) {
            std::string text = pending.substr(0, end);
            pending.erase(0, end + 1);
            if (run.ready_ms < 0 && text.find("app_is_ready from main answered") != std::string::npos) {
                run.ready_ms = ms_since(start);
            }
            if (auto at = text.find("page of window "); at != std::string::npos) {
                auto rest = text.substr(at + 15);
                auto label = rest.substr(0, rest.find(' '));
                if (label == "main" && run.main_loaded_ms < 0) run.main_loaded_ms = ms_since(start);
                loaded.insert(label);
            }
        }
    }
    run.pages = loaded.size();
    // Let the pages settle, as they would while the user looks at nothing.
    std::thread drain([fd = pipe_fds[0]] {
        char buffer[4096];
        while (read(fd, buffer, sizeof buffer) > 0) {
        }
    });
    std::this_thread::sleep_until(start + 6s);
    run.pss = pss_mib(pid);
    run.processes = process_tree(pid).size();
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
    drain.join();
    close(pipe_fds[0]);
    return run;
}

void bench_startup(const fs::path& murmo, int runs) {
    std::vector<double> ready;
    std::vector<double> loaded;
    std::vector<double> pss;
    std::size_t processes = 0;
    for (int i = 0; i < runs; ++i) {
        auto root = fs::temp_directory_path() / ("murmo-bench-" + std::to_string(getpid()) + "-" + std::to_string(i));
        auto run = run_murmo_once(murmo, root);
        fs::remove_all(root);
        if (run.main_loaded_ms >= 0) loaded.push_back(run.main_loaded_ms);
        pss.push_back(run.pss);
        processes = run.processes;
        if (run.ready_ms >= 0) ready.push_back(run.ready_ms);
        std::printf("run %d: main page loaded after %.0f ms, app_is_ready answered %s, %zu pages, PSS %.1f MiB in %zu "
                    "processes\n",
                    i + 1, run.main_loaded_ms,
                    run.ready_ms >= 0 ? fmt::format("after {:.0f} ms", run.ready_ms).c_str() : "never (the page made no such call)",
                    run.pages, run.pss, run.processes);
        std::fflush(stdout);
    }
    if (!loaded.empty()) {
        auto l = stats_of(loaded);
        std::printf("start to main page loaded: median %.0f ms (min %.0f, max %.0f) over %zu runs\n", l.median, l.min,
                    l.max, loaded.size());
    }
    if (!ready.empty()) {
        auto r = stats_of(ready);
        std::printf("start to first app_is_ready answer (main page): median %.0f ms (min %.0f, max %.0f) over %zu runs\n",
                    r.median, r.min, r.max, ready.size());
    }
    if (pss.empty()) return;
    auto p = stats_of(pss);
    std::printf("PSS of the process tree, six windows: median %.1f MiB (min %.1f, max %.1f), %zu processes\n",
                p.median, p.min, p.max, processes);
}

// --- 2 and 3: the bridge, in this process ---------------------------------------------------

struct Mailbox {
    std::mutex mutex;
    std::condition_variable changed;
    std::map<std::string, int> ready;
    int received = 0;
};

Mailbox mailbox;

// Runs the code as the body of an async function in the page (started by the web view: the
// pages' content policy allows no eval) and waits for its value; null on failure.
murmo::Json eval(murmo::framework::App& app, const std::string& label, const std::string& code) {
    auto window = std::dynamic_pointer_cast<murmo::framework::gtk::GtkHostWindow>(app.get_window(label));
    if (!window) return nullptr;
    auto answer = std::make_unique<std::promise<murmo::Json>>();
    auto future = answer->get_future();
    std::string body = "const ipc = window.__MURMO_IPC__;\n" + code;
    murmo::runtime::run_on_main([window, body = std::move(body), answer = answer.release()] {
        webkit_web_view_call_async_javascript_function(
            window->web_view(), body.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
            [](GObject* view, GAsyncResult* result, gpointer data) {
                std::unique_ptr<std::promise<murmo::Json>> answer(static_cast<std::promise<murmo::Json>*>(data));
                JSCValue* value =
                    webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, nullptr);
                gchar* json = value && !jsc_value_is_undefined(value) ? jsc_value_to_json(value, 0) : nullptr;
                answer->set_value(json ? murmo::Json::parse(json) : murmo::Json(nullptr));
                g_free(json);
                if (value) g_object_unref(value);
            },
            answer);
    });
    if (future.wait_for(120s) != std::future_status::ready) return nullptr;
    return future.get();
}

void register_bench_commands(murmo::framework::App& app) {
    using murmo::framework::CommandContext;
    using murmo::framework::CommandMode;
    using murmo::framework::CommandOutcome;
    app.router().add("test_page_ready", CommandMode::Main, [](CommandContext& context) -> CommandOutcome {
        std::lock_guard lock(mailbox.mutex);
        mailbox.ready[context.window_label()]++;
        mailbox.changed.notify_all();
        return murmo::Json(nullptr);
    });
    app.router().add("test_echo", CommandMode::Async, [](CommandContext& context) -> CommandOutcome {
        return context.request().args.value("value", murmo::Json(nullptr));
    });
    app.router().add("bench_received", CommandMode::Main, [](CommandContext&) -> CommandOutcome {
        std::lock_guard lock(mailbox.mutex);
        mailbox.received++;
        mailbox.changed.notify_all();
        return murmo::Json(nullptr);
    });
}

void bench_bridge(murmo::framework::App& app) {
    const std::vector<std::string> labels = {"main", "floating", "settings", "dictionary-toast", "fallback", "chat"};
    {
        std::unique_lock lock(mailbox.mutex);
        mailbox.changed.wait_for(lock, 120s, [&] {
            return std::all_of(labels.begin(), labels.end(), [](const auto& l) { return mailbox.ready[l] > 0; });
        });
    }
    for (const char* command : {"test_echo", "plugin:app|version"}) {
        auto timings = eval(app, "main", std::string("const cmd = '") + command + R"JS(';
            // The page's clock ticks in whole milliseconds: time batches of 20 calls.
            const times = [];
            for (let batch = 0; batch < 110; batch++) {
                const start = performance.now();
                for (let i = 0; i < 20; i++) await ipc.invoke(cmd, {value: {n: i, text: 'small'}});
                if (batch >= 10) times.push((performance.now() - start) / 20);
            }
            times.sort((a, b) => a - b);
            return [times[Math.floor(times.length / 2)], times[Math.floor(times.length * 0.95)], times[0]];
        )JS");
        std::printf("bridge round trip, %s (%s), 100 batches of 20 sequential calls, per call: median %.3f ms, p95 %.3f ms, min %.3f ms\n",
                    command, std::string(command) == "test_echo" ? "worker pool" : "main thread",
                    timings[0].get<double>(), timings[1].get<double>(), timings[2].get<double>());
    }

    // A 500 KB payload: an object with a long mixed-script text.
    std::string text;
    while (text.size() < 500 * 1024) text += "voice 语音 \"quoted\" </script> \u2028 line; ";
    murmo::Json payload = {{"text", text}, {"n", 1}};
    std::printf("event payload: %zu bytes as JSON\n", payload.dump().size());
    for (const auto& label : labels) {
        eval(app, label, "if (!window.benchListening) { window.benchListening = true;"
                         " ipc.listen('bench:big', (p) => ipc.invoke('bench_received', {n: p.text.length})); }"
                         " return true;");
    }
    for (bool everyone : {false, true}) {
        std::vector<double> times;
        for (int i = 0; i < 20; ++i) {
            int before = 0;
            {
                std::lock_guard lock(mailbox.mutex);
                before = mailbox.received;
            }
            int expected = before + (everyone ? static_cast<int>(labels.size()) : 1);
            auto start = Clock::now();
            if (everyone) {
                app.emit("bench:big", payload);
            } else {
                app.emit_to("main", "bench:big", payload);
            }
            std::unique_lock lock(mailbox.mutex);
            mailbox.changed.wait_for(lock, 60s, [&] { return mailbox.received >= expected; });
            times.push_back(ms_since(start));
        }
        auto s = stats_of(times);
        std::printf("500 KB event to %s, until the page%s confirmed over the bridge: median %.1f ms (min %.1f, max %.1f)\n",
                    everyone ? "all six pages" : "one page", everyone ? "s" : "", s.median, s.min, s.max);
    }
}

int bench_in_process() {
    using namespace murmo;
    auto root = fs::temp_directory_path() / ("murmo-bench-host-" + std::to_string(getpid()));
    setenv("XDG_CACHE_HOME", (root / "cache").c_str(), 1);
    framework::gtk::GtkBackendOptions options;
    options.assets = assets::host_test_page();
    options.data_dir = root / "data";
    framework::App app(std::make_unique<framework::gtk::GtkBackend>(std::move(options)), lib::generate_context());
    register_bench_commands(app);
    std::thread driver;
    app.set_setup_hook([&](framework::App&) -> std::expected<void, std::string> {
        driver = std::thread([&] {
            bench_bridge(app);
            app.exit(0);
        });
        return {};
    });
    int status = app.run();
    if (driver.joinable()) driver.join();
    fs::remove_all(root);
    return status;
}

}  // namespace

int main(int argc, char** argv) {
    if (auto failed = murmo::bench::rerun_on_private_display(argc, argv)) return *failed;
    int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    auto murmo = fs::canonical("/proc/self/exe").parent_path() / "murmo";
    std::printf("== murmo start-up and memory (%s)\n", murmo.c_str());
    std::fflush(stdout);
    bench_startup(murmo, runs);
    std::printf("== bridge\n");
    std::fflush(stdout);
    return bench_in_process();
}
