#pragma once
// The pseudo-terminal facility: open a master/slave pair, start a command on the slave,
// resize the pair, and end and reap the child.

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <utility>
#include <span>
#include <string>

#include "terminal/shell_command.hpp"

namespace murmo::terminal {

// Owns one file descriptor.
class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : fd_(fd) {}
    UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept;
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    ~UniqueFd();

    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }
    // A second descriptor on the same open file (close-on-exec).
    std::expected<UniqueFd, std::string> duplicate() const;

private:
    int fd_ = -1;
};

struct PtySize {
    std::uint16_t rows = 24;
    std::uint16_t cols = 80;
};

// The shell process. Dropping it ends and reaps the shell, so no child outlives its owner
// or stays behind as a zombie.
class ChildProcess {
public:
    explicit ChildProcess(pid_t pid) : pid_(pid) {}
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;
    ~ChildProcess();

    pid_t pid() const { return pid_; }
    bool reaped() const { return reaped_; }

    // Ends the shell's session as closing a terminal window does: hangs up every process of
    // the session, gives the shell a short grace, then kills what is left of its process
    // group (the shell included); waits for the shell in every case.
    void kill_and_reap();
    // Collects the status of a shell that ended by itself, waiting up to `grace` for it.
    bool try_reap(std::chrono::milliseconds grace);

private:
    bool reap_now(bool block);
    // Whether the shell has ended, leaving it to be collected.
    bool exited();

    pid_t pid_;
    bool reaped_ = false;
};

struct PtySpawn {
    UniqueFd master;
    std::unique_ptr<ChildProcess> child;
};

// Opens a pair of the given size and starts the command on its slave side, which is then
// released in this process. A program that cannot be found or executed fails here, before
// any shell runs; so does a program, variable or folder holding a NUL, before anything opens.
std::expected<PtySpawn, std::string> spawn_in_pty(const ShellCommand& command, PtySize size);

std::expected<void, std::string> resize_pty(const UniqueFd& master, PtySize size);

// Writes every byte, resuming after partial writes and interruptions.
std::expected<void, std::string> write_all(const UniqueFd& fd, std::span<const std::uint8_t> bytes);

}  // namespace murmo::terminal
