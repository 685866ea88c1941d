#include "terminal/session.hpp"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <stop_token>
#include <vector>

#include "framework/app.hpp"

namespace murmo::terminal {

namespace {

constexpr std::size_t kReadBufferSize = 4096;

// Waits until the terminal has output or the task is aborted. Aborting wakes a pending
// wait, so an ended session's reader stops at once instead of when its read fails.
bool wait_readable(int fd, int wake_fd) {
    pollfd watched[2] = {{fd, POLLIN, 0}, {wake_fd, POLLIN, 0}};
    while (true) {
        int ready = ::poll(watched, 2, -1);
        if (ready < 0 && errno == EINTR) continue;
        if (ready < 0) return false;
        if (watched[1].revents != 0) return false;
        return true;
    }
}

void read_until_closed(UniqueFd fd, framework::App& app, const SharedChild& child, std::stop_token token) {
    UniqueFd wake(::eventfd(0, EFD_CLOEXEC));
    std::stop_callback on_abort(token, [&wake] {
        std::uint64_t one = 1;
        if (wake) (void)!::write(wake.get(), &one, sizeof one);
    });

    std::vector<std::uint8_t> buffer(kReadBufferSize);
    while (!token.stop_requested()) {
        if (wake && !wait_readable(fd.get(), wake.get())) return;
        ssize_t got = ::read(fd.get(), buffer.data(), buffer.size());
        if (got < 0 && errno == EINTR) continue;
        // On Linux the master's read fails with EIO once every holder of the slave side is
        // gone: that is the normal end of a shell, like a read of 0 bytes.
        if (got <= 0) break;
        if (token.stop_requested()) return;
        // Only the Feishu window's pages show a terminal. Every other window would parse
        // each piece for nothing (a flood of output then starves the windows and the
        // commands), and what the shell echoes, typed credentials included, stays there.
        app.emit_to("feishu", "terminal:data", Json(std::vector<std::uint8_t>(buffer.begin(), buffer.begin() + got)));
    }
    if (token.stop_requested()) return;
    // The shell ended by itself: collect it now rather than leave a zombie until the next
    // spawn or kill.
    auto guard = child->lock();
    if (*guard) (*guard)->try_reap(std::chrono::milliseconds(200));
}

ReaderTask start_reader(UniqueFd fd, framework::App& app, SharedChild child) {
    auto done = std::make_shared<std::promise<void>>();
    std::shared_future<void> finished = done->get_future().share();
    auto shared_fd = std::make_shared<UniqueFd>(std::move(fd));
    auto handle = runtime::spawn_blocking_task([shared_fd, &app, child, done](std::stop_token token) {
        read_until_closed(std::move(*shared_fd), app, child, token);
        done->set_value();
    });
    return ReaderTask{handle, finished};
}

}  // namespace

TermSession::TermSession(UniqueFd master_fd, UniqueFd writer_fd, ReaderTask reader, SharedChild shell)
    : master(std::make_shared<runtime::Locked<UniqueFd>>(std::move(master_fd))),
      writer(std::make_shared<runtime::Locked<UniqueFd>>(std::move(writer_fd))),
      reader_task(std::move(reader)),
      child(std::move(shell)) {}

TermSession::~TermSession() { end(); }

void TermSession::end() {
    if (!child) return;  // moved from
    reader_task.handle.abort();
    {
        auto guard = child->lock();
        if (*guard) (*guard)->kill_and_reap();
    }
    // Once the session is gone, none of its output may still arrive.
    if (reader_task.finished.valid()) reader_task.finished.wait();
}

TermHandle new_term_handle() { return std::make_shared<TermSlot>(); }

std::expected<TermSession, std::string> start_session(framework::App& app, const ShellCommand& command) {
    auto spawned = spawn_in_pty(command, PtySize{24, 80});
    if (!spawned) return std::unexpected(spawned.error());
    auto child = std::make_shared<runtime::Locked<std::unique_ptr<ChildProcess>>>(std::move(spawned->child));

    // A failure from here on drops the child handle, which ends and reaps the shell.
    auto reading = spawned->master.duplicate();
    if (!reading) return std::unexpected(reading.error());
    auto writing = spawned->master.duplicate();
    if (!writing) return std::unexpected(writing.error());

    ReaderTask reader = start_reader(std::move(*reading), app, child);
    return TermSession(std::move(spawned->master), std::move(*writing), std::move(reader), std::move(child));
}

}  // namespace murmo::terminal
