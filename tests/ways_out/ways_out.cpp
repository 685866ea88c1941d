/*
 * Starts the real program or the test harness and ends it in awkward ways: without a display, on
 * read-only data, by SIGTERM during start-up, or by a quit in mid-dictation or mid-reply. Each
 * function returns a Run that says how the process ended, what it wrote, and whether the case was
 * skipped or hit a problem; judging that is left to the caller. The first four start a process of
 * their own through Process and collect it with finish. The last two drive a Scenario and a
 * Desktop, and quit at a delay counted from an observed event, so the delay picks the state that
 * gets interrupted.
 */
#include "ways_out/ways_out.hpp"

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <unistd.h>

#include <fstream>
#include <memory>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "support/eventually.hpp"
#include "support/fake_chat_server.hpp"
#include "support/test_env.hpp"

namespace murmo::test::ways_out {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

// This text is also the signal between the two processes: the child writes it to the output file,
// and finish looks for it there to report a skip.
constexpr std::string_view kCannotMount = "ways-out: cannot mount a read-only file system here\n";
const std::vector<std::string> kDictationKeys = {"Alt_L", "period"};
const std::vector<std::string> kChatKeys = {"Alt_L", "space"};
// A start with the pages on a loaded machine, and the end after it.
constexpr auto kProgramBound = 120s;

// A program started with exactly this argument vector and environment, its standard input
// empty and its standard output and error in one file; optionally with an empty read-only
// file system mounted over a folder, in a mount namespace of its own.
class Process {
public:
    // If a file or the pipe cannot be opened, the object stays without a process: running() is
    // false and wait_end returns nothing. The program's own exit is not awaited here, only the
    // moment it replaces the child.
    Process(const std::vector<std::string>& argv, const std::vector<std::string>& env, const fs::path& output,
            const std::optional<fs::path>& read_only = std::nullopt) {
        // Everything the child needs is ready before the fork: after it, only system calls.
        std::vector<char*> args;
        // execve wants pointers to non-const char. They point into the caller's strings, which
        // stay alive until this constructor returns, and the child has its own copy of them after
        // the fork.
        for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
        args.push_back(nullptr);
        std::vector<char*> envp;
        for (const auto& entry : env) envp.push_back(const_cast<char*>(entry.c_str()));
        envp.push_back(nullptr);
        std::string mount_point = read_only ? read_only->string() : std::string();
        // Close-on-exec keeps these descriptors out of the program. The copies that dup2 makes on
        // 0, 1 and 2 do not inherit the flag, so the standard streams survive the exec.
        int out = ::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        int in = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        int started[2];
        if (out < 0 || in < 0 || ::pipe2(started, O_CLOEXEC) != 0) return;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(in, 0);
            ::dup2(out, 1);
            ::dup2(out, 2);
            if (!mount_point.empty() &&
                (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
                 ::mount("murmo-read-only", mount_point.c_str(), "tmpfs", MS_RDONLY, nullptr) != 0)) {
                (void)!::write(2, kCannotMount.data(), kCannotMount.size());
            } else {
                ::execve(args[0], args.data(), envp.data());
            }
            (void)!::write(started[1], "x", 1);
            ::_exit(127);
        }
        ::close(started[1]);
        ::close(out);
        ::close(in);
        // The pipe closes without a byte once the program is running in the child.
        char byte = 0;
        // A successful exec closes the child's end of the pipe, so read returns 0. A failed mount
        // or exec writes one byte first, so it returns 1. The parent must close its own write end
        // before this, or the read would never see the end.
        ssize_t got;
        do {
            got = ::read(started[0], &byte, 1);
        } while (got < 0 && errno == EINTR);
        ::close(started[0]);
        // The pid check is needed as well: when fork fails there is no writer left, and the read
        // also returns 0.
        running_ = pid_ > 0 && got == 0;
    }

    // A process that outlived its wait is killed and then collected, so it does not stay behind as
    // a zombie. One already collected is left alone, because its pid may belong to another process
    // by now.
    ~Process() {
        if (pid_ > 0 && !ended_) {
            ::kill(pid_, SIGKILL);
            (void)wait_child_end(pid_, 60s);
        }
    }

    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;

    pid_t pid() const { return pid_; }
    // Whether the program itself was started (and not only the child that was to become it).
    bool running() const { return running_; }

    // An empty result means that the time ran out, that there was no process, or that its end was
    // already handed out. After a timeout the call can be repeated, and the destructor still
    // cleans up.
    std::optional<ChildEnd> wait_end(std::chrono::milliseconds limit) {
        if (pid_ <= 0 || ended_) return std::nullopt;
        auto end = wait_child_end(pid_, limit);
        ended_ = end.has_value();
        return end;
    }

private:
    pid_t pid_ = -1;
    bool running_ = false;
    bool ended_ = false;
};

// Whether SIGTERM is in one of the signal masks of /proc/<pid>/status: "SigCgt" (the process
// has a handler of its own) or "SigBlk" (its main thread blocks it).
bool quit_signal_in(pid_t pid, std::string_view mask) {
    // Once the process is gone this file cannot be opened, no line is read, and the answer is
    // false.
    std::ifstream status(fmt::format("/proc/{}/status", pid));
    for (std::string line; std::getline(status, line);) {
        if (line.starts_with(mask) && line.size() > mask.size() + 1 && line[mask.size()] == ':') {
            // The mask is hexadecimal with bit 0 for signal 1, so SIGTERM, number 15, is bit 14: a
            // mask of 0000000000004000 shifted right by 14 leaves 1.
            return (std::stoull(line.substr(mask.size() + 1), nullptr, 16) >> (SIGTERM - 1)) & 1;
        }
    }
    return false;
}

// Reads the output only after waiting, so that it is complete if the process ended within the
// limit. A refused mount also means that the program never ran, so such a run carries both a
// problem and the reason for skipping.
Run finish(Process& process, std::chrono::milliseconds limit, const fs::path& output) {
    Run run;
    if (!process.running()) run.problem = "the program could not be started";
    run.end = process.wait_end(limit);
    run.output = read_file(output);
    if (run.output.find(kCannotMount) != std::string::npos) {
        run.skipped = "no read-only file system can be mounted here (no mount namespace for this process)";
    }
    return run;
}

// An empty result means go on. Root may still be refused the mount, for example in a container,
// and finish turns that into a skip later.
std::optional<Run> unless_root() {
    if (::geteuid() == 0) return std::nullopt;
    Run run;
    run.skipped = "mounting a read-only file system needs root";
    return run;
}

std::string milliseconds_since(Clock::time_point start) {
    return fmt::format("{} ms", std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
}

// The last "Session state: A -> B" of the log, or "Idle" when there is none.
std::string session_state(const e2e::Scenario& scenario) {
    static constexpr std::string_view kMark = "Session state: ";
    std::string state = "Idle";
    for (const auto& line : scenario.log_lines()) {
        // Later lines overwrite earlier ones, and the rest of the line is kept whole: the result
        // reads "Idle -> Recording", not just "Recording".
        if (auto at = line.text.find(kMark); at != std::string::npos) state = line.text.substr(at + kMark.size());
    }
    return state;
}

// Starts the program in the scenario; false with the reason in the run when it did not come up.
bool start_program(e2e::Scenario& scenario, Run& run) {
    if (auto error = scenario.start_murmo(); !error.empty()) {
        run.problem = error + scenario.log_tail();
        // A failed start is still followed by a quit, so the run records an end and callers can
        // return at once.
        run.end = scenario.quit_murmo(kProgramBound);
        return false;
    }
    return true;
}

}  // namespace

Run without_display(const fs::path& scratch) {
    fs::create_directories(scratch / "home");
    auto output = scratch / "output.log";
    // The environment is exactly these two variables, so neither DISPLAY nor WAYLAND_DISPLAY is
    // passed on from the test's own session.
    Process program({MURMO_EXECUTABLE}, {"PATH=/usr/bin:/bin", "HOME=" + (scratch / "home").string()}, output);
    return finish(program, 60s, output);
}

Run program_on_read_only_data(const fs::path& scratch) {
    if (auto skipped = unless_root()) return *skipped;
    fs::create_directories(scratch / "home");
    // The folder must exist before the child starts, since it is the mount point. The mount is
    // visible only in the child's own namespace, so the test can still use the folder normally.
    fs::create_directories(scratch / "data");
    auto output = scratch / "output.log";
    Process program({MURMO_EXECUTABLE}, murmo_child_environment(scratch, "murmo=info"), output, scratch / "data");
    return finish(program, kProgramBound, output);
}

Run harness_on_read_only_data(const fs::path& scratch) {
    if (auto skipped = unless_root()) return *skipped;
    fs::create_directories(scratch / "home");
    fs::create_directories(scratch / "data");
    auto output = scratch / "output.log";
    // The data folder given here lies below the mount point and does not exist on the empty file
    // system mounted there.
    Process harness({MURMO_HARNESS, "--data-dir", (scratch / "data" / "com.murmo.app").string(), "--home",
                     (scratch / "home").string()},
                    murmo_child_environment(scratch, "murmo=info"), output, scratch / "data");
    return finish(harness, 60s, output);
}

Run quit_signal_during_start(const fs::path& scratch, std::chrono::milliseconds delay, bool even_before_block) {
    fs::create_directories(scratch / "home");
    auto output = scratch / "output.log";
    Process program({MURMO_EXECUTABLE}, murmo_child_environment(scratch, "murmo=info"), output);
    // The constructor returns once the exec has happened.
    auto start = Clock::now();
    if (!program.running()) return finish(program, 1s, output);
    auto guarded = [&] { return quit_signal_in(program.pid(), "SigBlk") || quit_signal_in(program.pid(), "SigCgt"); };
    // With even_before_block the signal may arrive before any protection is in place. Otherwise
    // the masks are polled every millisecond until SIGTERM is blocked or handled.
    bool began = even_before_block || eventually(guarded, kProgramBound, 1ms);
    // The delay counts from the exec, not from the guard. With a delay of 5 ms and a guard first
    // seen after 8 ms, the signal goes out at once.
    std::this_thread::sleep_until(start + delay);
    // Both masks are read just before the signal is sent, because afterwards the process may be
    // gone. They describe that moment only, as the program keeps running meanwhile.
    bool handled = quit_signal_in(program.pid(), "SigCgt");
    bool blocked = quit_signal_in(program.pid(), "SigBlk");
    ::kill(program.pid(), SIGTERM);
    auto note = fmt::format("SIGTERM {} after the exec (drawn: {} ms), {}", milliseconds_since(start), delay.count(),
                            handled   ? "with the program's handler in place"
                            : blocked ? "while it was blocked (the launcher, or the loader at work after it)"
                                      : "before the launcher's first instructions had blocked it");
    if (!began) note += "; the launcher never blocked it";
    auto run = finish(program, kProgramBound, output);
    run.note = note;
    return run;
}

// The keys are held for one second of recording. A delay of 400 ms quits with them still down,
// while 1500 ms releases them at 1000 ms and quits half a second into what follows.
Run quit_during_dictation(e2e::Scenario& scenario, e2e::Desktop& desktop, std::chrono::milliseconds delay) {
    Run run;
    scenario.server().set_fallback(FakeChatServer::text("你好，世界。"));
    if (!start_program(scenario, run)) return run;
    desktop.press_keys(kDictationKeys);
    bool recording = scenario.wait_for_log("Session state: Idle -> Recording", 1, 60s);
    auto began = Clock::now();
    auto release_at = began + 1s;
    bool released = false;
    if (recording && delay >= 1s) {
        std::this_thread::sleep_until(release_at);
        desktop.release_keys(kDictationKeys);
        released = true;
    }
    if (recording) std::this_thread::sleep_until(began + delay);
    if (recording) {
        // Taken before the quit, since quitting can add state changes to the log and hide the one
        // that was interrupted.
        run.note = fmt::format("quit {} after the recording began, in state {}", milliseconds_since(began),
                               session_state(scenario));
    } else {
        run.problem = "the dictation did not start recording within 60 s" + scenario.log_tail();
    }
    run.end = scenario.quit_murmo(kProgramBound);
    // Keys still held are released only after the quit, so that letting go does not end the
    // recording first. Left out, they would stay pressed on the desktop.
    if (!released) desktop.release_keys(kDictationKeys);
    run.output = scenario.log_tail();
    return run;
}

Run quit_during_chat_reply(e2e::Scenario& scenario, e2e::Desktop& desktop, std::chrono::milliseconds delay) {
    Run run;
    auto reply = std::make_shared<LiveStream>();
    // Queued before the program starts, so the open-ended reply is already waiting when the chat
    // turn asks for it.
    scenario.server().enqueue(FakeChatServer::live_stream(reply));
    if (!start_program(scenario, run)) {
        reply->close();
        return run;
    }
    // Requests made during start-up must not pass for the chat turn, so only a rise above this
    // count is taken as the question.
    auto requests_before = scenario.server().request_count();
    desktop.press_keys(kChatKeys);
    bool recording = scenario.wait_for_log("Session state: Idle -> Recording", 1, 60s);
    if (recording) std::this_thread::sleep_for(1500ms);
    desktop.release_keys(kChatKeys);
    bool asked = recording &&
                 eventually([&] { return scenario.server().request_count() > requests_before; }, 60s);
    auto began = Clock::now();
    auto quit_at = began + delay;
    int pieces = 0;
    // The reply goes on piece by piece until the quit.
    while (asked) {
        reply->push(FakeChatServer::event(FakeChatServer::content_chunk("好")));
        ++pieces;
        auto now = Clock::now();
        if (now >= quit_at) break;
        // The last pause is cut short to hit the chosen moment. For a delay of 120 ms pieces go
        // out at about 0, 50, 100 and 120 ms, four in all; a delay of 0 still sends one.
        std::this_thread::sleep_for(std::min<Clock::duration>(50ms, quit_at - now));
    }
    if (asked) {
        run.note = fmt::format("quit {} after the reply began streaming, {} pieces sent, in state {}",
                               milliseconds_since(began), pieces, session_state(scenario));
    } else {
        run.problem = "the chat turn did not reach the service within 60 s" + scenario.log_tail();
    }
    run.end = scenario.quit_murmo(kProgramBound);
    // The stream stays open until the quit has returned, so the program has to end with its reply
    // unfinished. Closing it earlier would let the reply complete and test something else.
    reply->close();
    run.output = scenario.log_tail();
    return run;
}

}  // namespace murmo::test::ways_out
