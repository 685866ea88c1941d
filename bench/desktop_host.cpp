// Desktop host figures, on an X display (re-runs itself under Xvfb and a private session bus
// when none is set):
//   1. `murmo` beside a bare GTK + WebKitGTK host showing a trivial page (bare_webkit_host,
//      built beside this bench), in the same runs: from process start to the first answer of
//      app_is_ready to the main window's page, to the main window shown (asked for, and on the
//      screen with its page painted) and to the settings answered to its page (the bare host:
//      to its page loaded), and the memory (RSS and PSS)
//      of each one's processes 6 s after start, with the ratios. PSS splits a library's pages
//      among every process on the machine that maps them, so other WebKit programs running at
//      the time lower it; the web process's anonymous memory (what its pages allocate) does
//      not move with them;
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
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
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
#include "processes.hpp"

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

// --- 1. the real program beside a bare host -------------------------------------------------

// What the processes of one host use, in MiB, by kind: the host's own process, WebKit's web
// process(es) and its network process.
struct Memory {
    double rss = 0;
    double pss = 0;
    double web_rss = 0;
    double web_pss = 0;
    double web_anonymous = 0;  // what its pages allocate, whatever else runs on the machine
    double network_pss = 0;
    double host_pss = 0;
    std::size_t processes = 0;  // none: the host did not start
};

Memory memory_of_tree(pid_t root) {
    Memory memory;
    for (auto pid : murmo::bench::process_tree(root)) {
        const auto folder = fs::path("/proc") / std::to_string(pid);
        std::string kind;
        std::getline(std::ifstream(folder / "comm"), kind);
        std::ifstream rollup(folder / "smaps_rollup");
        double rss = 0;
        double pss = 0;
        double anonymous = 0;
        std::string line;
        while (std::getline(rollup, line)) {
            if (line.starts_with("Rss:")) rss = std::atof(line.c_str() + 4) / 1024.0;
            if (line.starts_with("Pss:")) pss = std::atof(line.c_str() + 4) / 1024.0;
            if (line.starts_with("Anonymous:")) anonymous = std::atof(line.c_str() + 10) / 1024.0;
        }
        memory.rss += rss;
        memory.pss += pss;
        memory.processes++;
        if (pid == root) {
            memory.host_pss += pss;
        } else if (kind.starts_with("WebKitWeb")) {
            memory.web_rss += rss;
            memory.web_pss += pss;
            memory.web_anonymous += anonymous;
        } else if (kind.starts_with("WebKitNetwork")) {
            memory.network_pss += pss;
        }
    }
    return memory;
}

// A host started with its output on a pipe, in a scratch home of its own.
struct Started {
    pid_t pid = -1;
    int output = -1;
    Clock::time_point start;
};

Started start_host(const fs::path& program, const fs::path& root, bool log_on_stderr) {
    fs::create_directories(root / "home");
    std::vector<std::string> variables = {"HOME=" + (root / "home").string(), "XDG_DATA_HOME=" + (root / "data").string(),
                                          "XDG_CACHE_HOME=" + (root / "cache").string(),
                                          "XDG_CONFIG_HOME=" + (root / "config").string(), "NO_COLOR=1",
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
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], log_on_stderr ? 2 : 1);
    posix_spawn_file_actions_addopen(&actions, log_on_stderr ? 1 : 2, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addclose(&actions, pipe_fds[0]);
    posix_spawn_file_actions_addclose(&actions, pipe_fds[1]);
    std::string path = program.string();
    char* argv[] = {path.data(), nullptr};
    Started started;
    started.start = Clock::now();
    int spawned = posix_spawn(&started.pid, path.c_str(), &actions, nullptr, argv, env.data());
    posix_spawn_file_actions_destroy(&actions);
    close(pipe_fds[1]);
    if (spawned != 0) {
        close(pipe_fds[0]);
        return {};
    }
    started.output = pipe_fds[0];
    return started;
}

// Hands every line the host writes to `on_line` until it returns true or the deadline passes.
void read_lines(int fd, Clock::time_point deadline, const std::function<bool(const std::string&)>& on_line) {
    std::string pending;
    while (Clock::now() < deadline) {
        pollfd readable{fd, POLLIN, 0};
        if (poll(&readable, 1, 100) <= 0) continue;
        char buffer[4096];
        auto got = read(fd, buffer, sizeof buffer);
        if (got <= 0) return;
        pending.append(buffer, static_cast<std::size_t>(got));
        for (auto end = pending.find('\n'); end != std::string::npos; end = pending.find('\n')) {
            std::string line = pending.substr(0, end);
            pending.erase(0, end + 1);
            if (on_line(line)) return;
        }
    }
}

// Ends the host: asked first, killed when it has not gone within 10 s.
void stop_host(pid_t pid) {
    kill(pid, SIGTERM);
    auto deadline = Clock::now() + 10s;
    while (waitpid(pid, nullptr, WNOHANG) == 0) {
        if (Clock::now() >= deadline) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
            return;
        }
        std::this_thread::sleep_for(20ms);
    }
}

// Lets the host settle until 6 s after its start, as it would while the user looks at nothing,
// measures its memory, and ends it. Its output is read on meanwhile, so it never blocks on a
// full pipe.
Memory settle_measure_and_stop(const Started& host) {
    std::atomic<bool> stop = false;
    std::thread drain([fd = host.output, &stop] {
        char buffer[4096];
        while (!stop) {
            pollfd readable{fd, POLLIN, 0};
            if (poll(&readable, 1, 100) > 0 && read(fd, buffer, sizeof buffer) <= 0) return;
        }
    });
    std::this_thread::sleep_until(host.start + 6s);
    auto memory = memory_of_tree(host.pid);
    stop_host(host.pid);
    stop = true;
    drain.join();
    close(host.output);
    return memory;
}

struct MurmoRun {
    double ready_ms = -1;  // first app_is_ready answered to the main window's page
    double shown_ms = -1;  // the main window's page has shown its window
    double settings_ms = -1;  // the main window's page has the settings (get_config answered)
    double on_screen_ms = -1;  // the main window is on the screen with its page painted
    double main_loaded_ms = -1;
    std::size_t pages = 0;
    Memory memory;
};

MurmoRun run_murmo_once(const fs::path& murmo, const fs::path& root) {
    auto host = start_host(murmo, root, true);
    if (host.pid < 0) return {};
    MurmoRun run;
    std::set<std::string> loaded;
    // Reads the log until the main page has answered, shown its window and got the settings,
    // and all six pages loaded, or 20 s.
    auto on_screen = [&](const std::string& text) {
        if (run.on_screen_ms < 0 && text.find("window main on the screen after") != std::string::npos) {
            run.on_screen_ms = ms_since(host.start);
        }
        return run.on_screen_ms >= 0;
    };
    read_lines(host.output, host.start + 20s, [&](const std::string& text) {
        on_screen(text);
        if (run.ready_ms < 0 && text.find("app_is_ready from main answered") != std::string::npos) {
            run.ready_ms = ms_since(host.start);
        }
        if (run.shown_ms < 0 && text.find("plugin:window|show from main answered") != std::string::npos) {
            run.shown_ms = ms_since(host.start);
        }
        if (run.settings_ms < 0 && text.find("get_config from main answered") != std::string::npos) {
            run.settings_ms = ms_since(host.start);
        }
        if (auto at = text.find("page of window "); at != std::string::npos) {
            auto rest = text.substr(at + 15);
            auto label = rest.substr(0, rest.find(' '));
            if (label == "main" && run.main_loaded_ms < 0) run.main_loaded_ms = ms_since(host.start);
            loaded.insert(label);
        }
        return run.ready_ms >= 0 && run.shown_ms >= 0 && run.settings_ms >= 0 && loaded.size() >= 6;
    });
    // A program that does not say so never gets a figure; the memory is still measured at 6 s.
    if (run.on_screen_ms < 0) read_lines(host.output, host.start + 6s, on_screen);
    run.pages = loaded.size();
    run.memory = settle_measure_and_stop(host);
    return run;
}

struct BareRun {
    double loaded_ms = -1;
    Memory memory;
};

BareRun run_bare_once(const fs::path& bare, const fs::path& root) {
    auto host = start_host(bare, root, false);
    if (host.pid < 0) return {};
    BareRun run;
    read_lines(host.output, host.start + 20s, [&](const std::string& text) {
        if (text == "loaded") run.loaded_ms = ms_since(host.start);
        return run.loaded_ms >= 0;
    });
    run.memory = settle_measure_and_stop(host);
    return run;
}

// Figures are kept per run, a negative one where the run gave none.
std::vector<double> present(const std::vector<double>& values) {
    std::vector<double> kept;
    for (double value : values) {
        if (value >= 0) kept.push_back(value);
    }
    return kept;
}

std::string median_line(const std::vector<double>& values, const char* unit) {
    auto kept = present(values);
    if (kept.empty()) return "no figure";
    auto s = stats_of(std::move(kept));
    return fmt::format("median {:.0f} {} (min {:.0f}, max {:.0f})", s.median, unit, s.min, s.max);
}

// The median over the runs of murmo's figure divided by the bare host's from the same run, so
// that a run on a busier machine weighs on both sides alike.
std::string ratio_line(const std::vector<double>& program, const std::vector<double>& bare) {
    std::vector<double> ratios;
    for (std::size_t i = 0; i < program.size() && i < bare.size(); ++i) {
        if (program[i] >= 0 && bare[i] > 0) ratios.push_back(program[i] / bare[i]);
    }
    if (ratios.empty()) return "no ratio";
    auto s = stats_of(std::move(ratios));
    return fmt::format("{:.2f}x the bare host (runs {:.2f} to {:.2f})", s.median, s.min, s.max);
}

// Each run starts the bare host, then `murmo`, one after the other on the same display, so
// both meet the same load.
void bench_startup(const fs::path& murmo, const fs::path& bare, int runs) {
    std::vector<double> ready, shown, on_screen, settings, loaded, bare_loaded;
    std::map<std::string, std::vector<double>> mine, theirs;
    auto keep = [](std::map<std::string, std::vector<double>>& into, const Memory& memory) {
        auto figure = [&](double value) { return memory.processes > 0 ? value : -1.0; };
        into["rss"].push_back(figure(memory.rss));
        into["pss"].push_back(figure(memory.pss));
        into["web_rss"].push_back(figure(memory.web_rss));
        into["web_pss"].push_back(figure(memory.web_pss));
        into["web_anonymous"].push_back(figure(memory.web_anonymous));
        into["network_pss"].push_back(figure(memory.network_pss));
        into["host_pss"].push_back(figure(memory.host_pss));
    };
    for (int i = 0; i < runs; ++i) {
        auto root = fs::temp_directory_path() / ("murmo-bench-" + std::to_string(getpid()) + "-" + std::to_string(i));
        auto b = run_bare_once(bare, root / "bare");
        auto m = run_murmo_once(murmo, root / "murmo");
        fs::remove_all(root);
        bare_loaded.push_back(b.loaded_ms);
        ready.push_back(m.ready_ms);
        shown.push_back(m.shown_ms);
        on_screen.push_back(m.on_screen_ms);
        settings.push_back(m.settings_ms);
        loaded.push_back(m.main_loaded_ms);
        keep(theirs, b.memory);
        keep(mine, m.memory);
        std::printf("run %d: bare host loaded its page after %.0f ms, RSS %.1f MiB, PSS %.1f MiB (web process %.1f) in "
                    "%zu processes\n",
                    i + 1, b.loaded_ms, b.memory.rss, b.memory.pss, b.memory.web_pss, b.memory.processes);
        std::printf("run %d: murmo main page loaded after %.0f ms, app_is_ready answered %s, main window shown after "
                    "%.0f ms, settings in the main page after %.0f ms, %zu pages, RSS %.1f MiB, PSS %.1f MiB (web "
                    "process %.1f) in %zu processes\n",
                    i + 1, m.main_loaded_ms,
                    m.ready_ms >= 0 ? fmt::format("after {:.0f} ms", m.ready_ms).c_str() : "never (the page made no such call)",
                    m.shown_ms, m.settings_ms, m.pages, m.memory.rss, m.memory.pss, m.memory.web_pss, m.memory.processes);
        std::fflush(stdout);
    }
    std::printf("bare host, start to page loaded: %s\n", median_line(bare_loaded, "ms").c_str());
    std::printf("murmo, start to main page loaded: %s\n", median_line(loaded, "ms").c_str());
    std::printf("murmo, start to first app_is_ready answer (main page): %s, %s\n", median_line(ready, "ms").c_str(),
                ratio_line(ready, bare_loaded).c_str());
    std::printf("murmo, start to main window shown: %s, %s\n", median_line(shown, "ms").c_str(),
                ratio_line(shown, bare_loaded).c_str());
    std::printf("murmo, start to main window on the screen with its page painted: %s, %s\n",
                median_line(on_screen, "ms").c_str(), ratio_line(on_screen, bare_loaded).c_str());
    std::printf("murmo, start to the settings in the main page (get_config answered): %s, %s\n",
                median_line(settings, "ms").c_str(), ratio_line(settings, bare_loaded).c_str());
    const std::pair<const char*, const char*> rows[] = {
        {"rss", "RSS, all processes"},          {"pss", "PSS, all processes"},
        {"web_rss", "RSS, web process"},        {"web_pss", "PSS, web process"},
        {"web_anonymous", "anonymous, web process"},
        {"network_pss", "PSS, network process"}, {"host_pss", "PSS, host process"},
    };
    std::printf("memory 6 s after start, in MiB, medians (murmo: six windows, the main one shown; bare host: one "
                "window):\n");
    for (const auto& [key, name] : rows) {
        auto program = present(mine[key]);
        auto other = present(theirs[key]);
        std::printf("  %-24s murmo %6.1f, bare host %6.1f, %s\n", name, program.empty() ? 0.0 : stats_of(program).median,
                    other.empty() ? 0.0 : stats_of(other).median, ratio_line(mine[key], theirs[key]).c_str());
    }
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
    auto folder = fs::canonical("/proc/self/exe").parent_path();
    auto murmo = folder / "murmo";
    auto bare = folder / "bare_webkit_host";
    std::printf("== murmo start-up and memory (%s) beside a bare host (%s)\n", murmo.c_str(), bare.c_str());
    std::fflush(stdout);
    bench_startup(murmo, bare, runs);
    std::printf("== bridge\n");
    std::fflush(stdout);
    return bench_in_process();
}
