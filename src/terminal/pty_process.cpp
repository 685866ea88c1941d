#include "terminal/pty_process.hpp"

#include <fcntl.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "base/nul_text.hpp"
#include "error/app_error.hpp"

namespace murmo::terminal {

namespace {

void set_cloexec(int fd) { (void)::fcntl(fd, F_SETFD, FD_CLOEXEC); }

// Runs in the forked child: only async-signal-safe calls until exec.
[[noreturn]] void exec_in_child(int slave, int error_pipe, const char* path, char* const argv[], char* const envp[],
                                const char* working_dir) {
    // Start from default signal handling and an empty mask, whatever this process set up.
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    struct sigaction defaults {};
    defaults.sa_handler = SIG_DFL;
    for (int sig = 1; sig < NSIG; ++sig) {
        if (sig != SIGKILL && sig != SIGSTOP) sigaction(sig, &defaults, nullptr);
    }

    // A session of its own with the slave as controlling terminal and standard streams.
    setsid();
    ioctl(slave, TIOCSCTTY, 0);
    dup2(slave, STDIN_FILENO);
    dup2(slave, STDOUT_FILENO);
    dup2(slave, STDERR_FILENO);
    if (slave > STDERR_FILENO) close(slave);
    // No other descriptor of this process reaches the shell: a stray copy of another
    // terminal's master would keep that terminal from ever ending.
    close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);

    if (chdir(working_dir) != 0) (void)chdir("/");
    execve(path, argv, envp);
    int error = errno;
    (void)!write(error_pipe, &error, sizeof error);
    _exit(127);
}

// Every process of the session `sid`, read from /proc (members keep the session id after
// its leader has ended).
std::vector<pid_t> session_members(pid_t sid) {
    std::vector<pid_t> members;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
        const auto name = entry.path().filename().string();
        pid_t pid = 0;
        auto [end, parse_error] = std::from_chars(name.data(), name.data() + name.size(), pid);
        if (parse_error != std::errc() || end != name.data() + name.size()) continue;
        std::ifstream stat_file(entry.path() / "stat");
        std::string stat((std::istreambuf_iterator<char>(stat_file)), std::istreambuf_iterator<char>());
        // "pid (name) state ppid pgrp session ...": the name may hold spaces and parentheses.
        const auto name_end = stat.rfind(')');
        if (name_end == std::string::npos) continue;
        char state = 0;
        long parent = 0;
        long group = 0;
        long session = 0;
        if (std::sscanf(stat.c_str() + name_end + 1, " %c %ld %ld %ld", &state, &parent, &group, &session) != 4) continue;
        if (session == sid) members.push_back(pid);
    }
    return members;
}

}  // namespace

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

UniqueFd::~UniqueFd() {
    if (fd_ >= 0) ::close(fd_);
}

std::expected<UniqueFd, std::string> UniqueFd::duplicate() const {
    int copy = ::fcntl(fd_, F_DUPFD_CLOEXEC, 0);
    if (copy < 0) return std::unexpected(os_error_text(errno));
    return UniqueFd(copy);
}

ChildProcess::~ChildProcess() {
    if (!reaped_) kill_and_reap();
}

bool ChildProcess::reap_now(bool block) {
    while (true) {
        int status = 0;
        pid_t done = ::waitpid(pid_, &status, block ? 0 : WNOHANG);
        if (done == pid_) break;
        if (done == 0) return false;
        if (errno == EINTR) continue;
        // ECHILD: someone else already collected it; there is nothing left to wait for.
        break;
    }
    reaped_ = true;
    return true;
}

bool ChildProcess::exited() {
    while (true) {
        siginfo_t info{};
        if (::waitid(P_PID, pid_, &info, WEXITED | WNOHANG | WNOWAIT) == 0) return info.si_pid == pid_;
        if (errno == EINTR) continue;
        // ECHILD: someone else already collected it.
        reaped_ = true;
        return true;
    }
}

void ChildProcess::kill_and_reap() {
    if (reaped_) return;
    // As when a terminal window closes: every process of the shell's session is hung up, and
    // continued so that a stopped job sees it too.
    for (pid_t member : session_members(pid_)) {
        (void)::kill(member, SIGHUP);
        (void)::kill(member, SIGCONT);
    }
    for (int attempt = 0; attempt < 5 && !exited(); ++attempt) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    if (reaped_) return;
    // Then what is left of the shell's process group ends: the background work of a shell
    // without job control, which may ignore the hang-up. The shell is not collected yet, so
    // its group id cannot have passed to another process.
    (void)::kill(-pid_, SIGKILL);
    reap_now(true);
}

bool ChildProcess::try_reap(std::chrono::milliseconds grace) {
    if (reaped_) return true;
    auto deadline = std::chrono::steady_clock::now() + grace;
    while (!reap_now(false)) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

namespace {

// exec reads the program, each variable and the folder only up to a NUL.
std::optional<std::string> refuse_cut_texts(const ShellCommand& command) {
    if (auto refused = base::nul_refusal("program", command.program)) return refused;
    for (const auto& entry : command.environment) {
        if (auto refused = base::nul_refusal("environment value", entry)) return refused;
    }
    return base::nul_refusal("working directory", command.working_dir.native());
}

}  // namespace

std::expected<PtySpawn, std::string> spawn_in_pty(const ShellCommand& command, PtySize size) {
    if (auto refused = refuse_cut_texts(command)) return std::unexpected(std::move(*refused));
    winsize window{};
    window.ws_row = size.rows;
    window.ws_col = size.cols;
    int master_fd = -1;
    int slave_fd = -1;
    if (::openpty(&master_fd, &slave_fd, nullptr, nullptr, &window) != 0) {
        return std::unexpected(fmt::format("failed to openpty: {}", os_error_text(errno)));
    }
    set_cloexec(master_fd);
    set_cloexec(slave_fd);
    UniqueFd master(master_fd);
    UniqueFd slave(slave_fd);

    // Checked here rather than in the child: an exec failure there would otherwise look
    // like a shell that started and ended at once.
    auto path = resolve_program(command);
    if (!path) return std::unexpected(program_not_found_text(command.program));

    // Everything the child needs is built before the fork.
    std::string path_text = path->native();
    std::string working_dir = command.working_dir.native();
    std::vector<char*> argv{const_cast<char*>(command.program.c_str()), nullptr};
    std::vector<char*> envp;
    envp.reserve(command.environment.size() + 1);
    for (const auto& entry : command.environment) envp.push_back(const_cast<char*>(entry.c_str()));
    envp.push_back(nullptr);

    int error_pipe[2];
    if (::pipe2(error_pipe, O_CLOEXEC) != 0) return std::unexpected(os_error_text(errno));
    UniqueFd error_read(error_pipe[0]);
    UniqueFd error_write(error_pipe[1]);

    pid_t pid = ::fork();
    if (pid < 0) return std::unexpected(os_error_text(errno));
    if (pid == 0) {
        exec_in_child(slave.get(), error_write.get(), path_text.c_str(), argv.data(), envp.data(), working_dir.c_str());
    }

    auto child = std::make_unique<ChildProcess>(pid);
    slave = UniqueFd();
    error_write = UniqueFd();
    int exec_error = 0;
    ssize_t got;
    do {
        got = ::read(error_read.get(), &exec_error, sizeof exec_error);
    } while (got < 0 && errno == EINTR);
    if (got == static_cast<ssize_t>(sizeof exec_error)) {
        child->kill_and_reap();
        return std::unexpected(fmt::format("Unable to spawn {}: {}", command.program, os_error_text(exec_error)));
    }
    return PtySpawn{std::move(master), std::move(child)};
}

std::expected<void, std::string> resize_pty(const UniqueFd& master, PtySize size) {
    winsize window{};
    window.ws_row = size.rows;
    window.ws_col = size.cols;
    if (::ioctl(master.get(), TIOCSWINSZ, &window) != 0) return std::unexpected(os_error_text(errno));
    return {};
}

std::expected<void, std::string> write_all(const UniqueFd& fd, std::span<const std::uint8_t> bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        ssize_t written = ::write(fd.get(), bytes.data() + done, bytes.size() - done);
        if (written < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(os_error_text(errno));
        }
        done += static_cast<std::size_t>(written);
    }
    return {};
}

}  // namespace murmo::terminal
