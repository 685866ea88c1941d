/*
 * Starts child processes with posix_spawn and either waits for them or lets them go. run spawns
 * the child, feeds its input, collects its output until both pipes close and then reaps it,
 * watching for a stop request or deadline while it reads and waits. start_detached uses the same
 * spawn but leaves the reaping to a background task. Each started child must be waited for exactly
 * once, since an ended child stays as a zombie until then and its pid may be reused afterwards.
 * Descriptors are owned by Fd, so early returns close them.
 */
#include "tools/child_process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <expected>
#include <utility>
#include <chrono>
#include <thread>

#include "base/nul_text.hpp"
#include "error/app_error.hpp"
#include "runtime/runtime.hpp"

extern char** environ;

namespace murmo::tools::process {

namespace {

// Sole owner of a descriptor, with -1 meaning none. Moving empties the source, so no descriptor is
// closed twice; a second close could hit an unrelated file that was given the same number.
class Fd {
public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    Fd& operator=(Fd&& other) noexcept {
        if (this != &other) {
            reset();
            fd_ = std::exchange(other.fd_, -1);
        }
        return *this;
    }
    ~Fd() { reset(); }
    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }
    void reset() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

private:
    int fd_ = -1;
};

struct Pipe {
    Fd read;
    Fd write;
};

std::optional<Pipe> make_pipe() {
    int fds[2];
    // Both ends close on exec, so a child started at the same time elsewhere cannot hold this pipe
    // open and delay its end of file. The copy that dup2 makes in the child does not carry the
    // flag.
    if (::pipe2(fds, O_CLOEXEC) != 0) return std::nullopt;
    return Pipe{Fd(fds[0]), Fd(fds[1])};
}

// Pairs the init calls with their destroy calls on every way out of spawn. Copying is barred
// because the copies would destroy the same data twice.
class SpawnSetup {
public:
    SpawnSetup() {
        posix_spawn_file_actions_init(&actions);
        posix_spawnattr_init(&attr);
    }
    ~SpawnSetup() {
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attr);
    }
    SpawnSetup(const SpawnSetup&) = delete;
    SpawnSetup& operator=(const SpawnSetup&) = delete;
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attr;
};

ChildError error_at(Stage stage, int err) { return {stage, os_error_text(err)}; }

// The child's pid and this process's ends of its pipes. An Fd stays empty when that stream is not
// piped.
struct Started {
    pid_t pid = -1;
    Fd input;
    Fd out;
    Fd err;
};

// The last guard for every caller: the system would read each text only up to a NUL.
std::optional<ChildError> refuse_cut_texts(const ChildSpec& spec) {
    for (const auto& argument : spec.argv) {
        if (auto refused = base::nul_refusal("argument", argument)) return ChildError{Stage::Start, std::move(*refused)};
    }
    if (spec.working_dir) {
        if (auto refused = base::nul_refusal("working directory", spec.working_dir->native())) {
            return ChildError{Stage::Start, std::move(*refused)};
        }
    }
    return std::nullopt;
}

std::expected<Started, ChildError> spawn(const ChildSpec& spec) {
    if (spec.argv.empty()) return std::unexpected(error_at(Stage::Start, EINVAL));
    if (auto refused = refuse_cut_texts(spec)) return std::unexpected(std::move(*refused));
    SpawnSetup setup;
    std::optional<Pipe> in_pipe, out_pipe, err_pipe;

    // Returns 0 or an error number, as the posix_spawn calls do. A mode other than Null or Capture
    // adds no action, so the child shares this process's stream.
    auto redirect_output = [&](Output mode, int target, std::optional<Pipe>& pipe) -> int {
        if (mode == Output::Null) {
            return posix_spawn_file_actions_addopen(&setup.actions, target, "/dev/null", O_WRONLY, 0);
        }
        if (mode == Output::Capture) {
            pipe = make_pipe();
            if (!pipe) return errno;
            return posix_spawn_file_actions_adddup2(&setup.actions, pipe->write.get(), target);
        }
        return 0;
    };

    int rc = 0;
    if (spec.input == Input::Null) {
        rc = posix_spawn_file_actions_addopen(&setup.actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    } else if (spec.input == Input::Pipe) {
        in_pipe = make_pipe();
        rc = in_pipe ? posix_spawn_file_actions_adddup2(&setup.actions, in_pipe->read.get(), STDIN_FILENO) : errno;
    }
    if (rc == 0) rc = redirect_output(spec.output, STDOUT_FILENO, out_pipe);
    if (rc == 0) rc = redirect_output(spec.error, STDERR_FILENO, err_pipe);
    // Changes the folder in the child alone; this process and its other threads keep theirs.
    if (rc == 0 && spec.working_dir) {
        rc = posix_spawn_file_actions_addchdir_np(&setup.actions, spec.working_dir->c_str());
    }
    // The child starts with default signal handling and no blocked signals, whatever this
    // process has set up for itself (an ignored SIGPIPE would otherwise be inherited).
    sigset_t defaults, empty;
    sigemptyset(&empty);
    sigemptyset(&defaults);
    for (int sig : {SIGPIPE, SIGINT, SIGQUIT, SIGTERM, SIGCHLD, SIGHUP}) sigaddset(&defaults, sig);
    short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
    if (spec.own_process_group) {
        flags |= POSIX_SPAWN_SETPGROUP;
        // Group 0 makes the child the leader of a new group whose id is its own pid. That is why
        // end_group_or_child can signal the whole group with -pid.
        posix_spawnattr_setpgroup(&setup.attr, 0);
    }
    posix_spawnattr_setflags(&setup.attr, flags);
    posix_spawnattr_setsigmask(&setup.attr, &empty);
    posix_spawnattr_setsigdefault(&setup.attr, &defaults);
    if (rc != 0) return std::unexpected(error_at(Stage::Start, rc));

    std::vector<char*> argv;
    // The spawn call wants char* but does not write to the texts. The pointers lead into
    // spec.argv, which outlives the call.
    for (const auto& arg : spec.argv) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);

    Started started;
    rc = posix_spawnp(&started.pid, argv[0], &setup.actions, &setup.attr, argv.data(), environ);
    if (rc != 0) return std::unexpected(error_at(Stage::Start, rc));
    // Only this process's ends move out. The child's ends close when the pipes go out of scope
    // here; a write end left open would keep the reader from ever seeing the end of the output.
    if (in_pipe) started.input = std::move(in_pipe->write);
    if (out_pipe) started.out = std::move(out_pipe->read);
    if (err_pipe) started.err = std::move(err_pipe->read);
    return started;
}

// Writes everything to the pipe without letting a closed reader raise SIGPIPE here.
int write_all(int fd, std::string_view data) {
    sigset_t pipe_only, previous;
    sigemptyset(&pipe_only);
    sigaddset(&pipe_only, SIGPIPE);
    // A SIGPIPE caused by write goes to the writing thread, so blocking it in this thread is
    // enough. It must be consumed before the old mask returns, or it would be delivered at that
    // moment.
    pthread_sigmask(SIG_BLOCK, &pipe_only, &previous);
    int failure = 0;
    while (!data.empty()) {
        ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            failure = errno;
            break;
        }
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    if (failure == EPIPE) {
        timespec zero{0, 0};
        sigtimedwait(&pipe_only, nullptr, &zero);  // consume the pending SIGPIPE
    }
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    return failure;
}

// Asks with SIGTERM first and looks 50 times, 20 ms apart, so the child has about a second to end
// by itself before SIGKILL. The child is reaped on both paths, so callers must not wait for the
// pid again.
void end_group_or_child(pid_t pid, bool group) {
    pid_t target = group ? -pid : pid;
    ::kill(target, SIGTERM);
    for (int i = 0; i < 50; ++i) {
        int status = 0;
        if (::waitpid(pid, &status, WNOHANG) == pid) {
            if (group) ::kill(target, SIGKILL);  // stragglers the leader left behind
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ::kill(target, SIGKILL);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
}

}  // namespace

// Returns nothing when the child was started and reaped, whatever its exit code. On an abort or
// timeout, output captured so far stays in the result.
std::optional<ChildError> run(const ChildSpec& spec, ChildOutput& result, std::stop_token stop) {
    auto started = spawn(spec);
    if (!started) return started.error();
    const pid_t pid = started->pid;
    using Clock = std::chrono::steady_clock;
    const std::optional<Clock::time_point> deadline =
        spec.timeout ? std::optional(Clock::now() + *spec.timeout) : std::nullopt;
    auto past_deadline = [&] { return deadline && Clock::now() >= *deadline; };
    auto aborted = [&]() -> std::optional<ChildError> {
        // Called only after a stop request or a passed deadline, so no stop request means a
        // timeout. If both hold, it reports "aborted".
        const bool timed_out = !stop.stop_requested();
        end_group_or_child(pid, spec.own_process_group);
        return ChildError{Stage::Wait, timed_out ? "timed out" : "aborted"};
    };

    if (started->input) {
        int failure = write_all(started->input.get(), spec.input_data);
        // Closing the pipe is what tells the child that its input has ended; a child reading to
        // the end would otherwise wait forever.
        started->input.reset();
        if (failure != 0) {
            // The child is reaped in the background; nobody waits for it.
            runtime::spawn_blocking([pid] {
                int status = 0;
                while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
                }
            });
            return error_at(Stage::WriteInput, failure);
        }
    }

    struct Stream {
        Fd* fd;
        std::string* sink;
    };
    Stream streams[2] = {{&started->out, &result.out}, {&started->err, &result.err}};
    char buffer[65536];
    while (started->out || started->err) {
        if (stop.stop_requested() || past_deadline()) return aborted();
        pollfd fds[2];
        int count = 0;
        // Closed streams are skipped, so positions shift: with only the error stream open, fds[0]
        // belongs to streams[1]. This array keeps the match.
        Stream* order[2];
        for (auto& stream : streams) {
            if (!*stream.fd) continue;
            fds[count] = {stream.fd->get(), POLLIN, 0};
            order[count++] = &stream;
        }
        // Wakes after at most 50 ms without output, so a stop or deadline is noticed even while
        // the child is silent.
        int ready = ::poll(fds, count, 50);
        if (ready < 0 && errno != EINTR) break;
        for (int i = 0; i < count && ready > 0; ++i) {
            if (fds[i].revents == 0) continue;
            ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
            if (n < 0 && errno == EINTR) continue;
            // Zero is the end of the stream. Other read errors also close it, so the loop can
            // finish.
            if (n <= 0) {
                order[i]->fd->reset();
                continue;
            }
            auto& sink = *order[i]->sink;
            // Reading goes on past the limit and drops the rest, since a full pipe would block the
            // child. With a limit of 8004 and 8000 bytes held, a read of 100 adds 4.
            if (sink.size() < spec.capture_limit) {
                sink.append(buffer, std::min<std::size_t>(static_cast<std::size_t>(n), spec.capture_limit - sink.size()));
            }
        }
    }

    // The pipes close a moment before the child becomes waitable; short naps first, so a
    // quick child is reaped without adding a whole nap to every run.
    int status = 0;
    auto nap = std::chrono::microseconds(200);
    while (true) {
        if (stop.stop_requested() || past_deadline()) return aborted();
        pid_t got = ::waitpid(pid, &status, WNOHANG);
        if (got == pid) break;
        if (got < 0 && errno != EINTR) return error_at(Stage::Wait, errno);
        std::this_thread::sleep_for(nap);
        // Doubles from 200 µs through 400, 800, 1600, 3200 and 6400 up to the 10 ms cap.
        nap = std::min<std::chrono::microseconds>(nap * 2, std::chrono::milliseconds(10));
    }
    // A child ended by a signal has no exit code, so the field is left as it was.
    if (WIFEXITED(status)) result.exit_code = WEXITSTATUS(status);
    return std::nullopt;
}

// Nobody will read or feed the child, so pipes are replaced by /dev/null in a copy of the spec.
// Success means only that the child started; its exit code is not reported.
std::optional<ChildError> start_detached(const ChildSpec& spec) {
    auto detached = spec;
    detached.output = spec.output == Output::Capture ? Output::Null : spec.output;
    detached.error = spec.error == Output::Capture ? Output::Null : spec.error;
    if (detached.input == Input::Pipe) detached.input = Input::Null;
    auto started = spawn(detached);
    if (!started) return started.error();
    // Waits in the background so that the ended child does not remain as a zombie.
    runtime::spawn_blocking([pid = started->pid] {
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    });
    return std::nullopt;
}

}  // namespace murmo::tools::process
