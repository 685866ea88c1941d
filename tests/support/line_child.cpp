/*
 * Starts a program with two pipes as its standard input and output and talks to it line by line.
 * Bytes read from the child collect in a buffer, from which read_line cuts one line at a time. The
 * exit flag is set once the child has been reaped, and the destructor relies on it to decide
 * whether a process is left to end.
 */
#include "support/line_child.hpp"

#include <algorithm>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

namespace murmo::test {

LineChild::LineChild(const std::vector<std::string>& argv) {
    int to_child[2], from_child[2];
    // O_CLOEXEC closes the original pipe ends at exec, while the dup2 copies on 0 and 1 stay open.
    // Otherwise the child would hold a write end of its own input and never see it close. On
    // failure pid_ stays -1.
    if (::pipe2(to_child, O_CLOEXEC) != 0 || ::pipe2(from_child, O_CLOEXEC) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
        ::dup2(to_child[0], 0);
        ::dup2(from_child[1], 1);
        std::vector<char*> args;
        for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
        args.push_back(nullptr);
        ::execv(args[0], args.data());
        ::_exit(127);
    }
    ::close(to_child[0]);
    ::close(from_child[1]);
    in_ = to_child[1];
    out_ = from_child[0];
}

LineChild::~LineChild() {
    // Closing the input comes first, so a child that reads to end of input can finish by itself;
    // then follow SIGTERM, up to 3 s of waiting, and SIGKILL.
    close_input();
    if (out_ >= 0) ::close(out_);
    if (pid_ > 0 && !exited_) {
        ::kill(pid_, SIGTERM);
        if (!wait_exit(std::chrono::seconds(3))) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
}

void LineChild::write_line(const std::string& line) {
    std::string text = line + "\n";
    (void)!::write(in_, text.data(), text.size());
}

std::optional<std::string> LineChild::read_line(std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (true) {
        // One read can bring several lines or part of one: with "a\nb" buffered this returns "a"
        // and keeps "b" for the next call.
        if (auto end = buffer_.find('\n'); end != std::string::npos) {
            auto line = buffer_.substr(0, end);
            buffer_.erase(0, end + 1);
            return line;
        }
        // Once the time is up, what has already arrived is still read (a zero timeout asks
        // for exactly that).
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        // Clamped at 0 because poll takes a negative timeout as endless.
        auto wait = std::max<long long>(left.count(), 0);
        pollfd fd{out_, POLLIN, 0};
        if (::poll(&fd, 1, static_cast<int>(wait)) <= 0) {
            // Only a poll without waiting proves that the time is up; after a longer one the loop
            // works out the remaining time again.
            if (wait == 0) return std::nullopt;
            continue;
        }
        char chunk[4096];
        auto count = ::read(out_, chunk, sizeof chunk);
        // End of output also gives nullopt, and an unfinished last line stays in the buffer.
        if (count <= 0) return std::nullopt;
        buffer_.append(chunk, static_cast<std::size_t>(count));
    }
}

std::string LineChild::ask(const std::string& line) {
    write_line(line);
    return read_line().value_or("<no answer>");
}

void LineChild::close_input() {
    if (in_ >= 0) ::close(in_);
    in_ = -1;
}

std::optional<int> LineChild::wait_exit(std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        int status = 0;
        if (::waitpid(pid_, &status, WNOHANG) == pid_) {
            // The pid is reaped now and may be reused, so the destructor must not signal it.
            exited_ = true;
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return std::nullopt;
}

}  // namespace murmo::test
