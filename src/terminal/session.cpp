#include "terminal/session.hpp"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <optional>
#include <stop_token>
#include <vector>

#include "framework/app.hpp"

namespace murmo::terminal {

namespace {

// One read of a pseudo-terminal gives at most about 4 KiB, and far less from a program that
// writes line by line. A shell printing without pause would otherwise become one event per
// read, and each event costs the page a delivery, a parse and a write into the widget of its
// own. So while output keeps coming (a read came back full, or the last piece went out a
// moment ago), what arrives within a short window is gathered into one larger piece. Output
// after a quiet spell (the echo of a keystroke, a prompt) goes out at once.
constexpr std::size_t kReadSize = 4096;
constexpr std::size_t kMaxPieceSize = 32 * 1024;
constexpr auto kBusyWithin = std::chrono::milliseconds(20);
constexpr auto kGatherWindow = std::chrono::milliseconds(10);

using Clock = std::chrono::steady_clock;

enum class Wait { Readable, Timeout, Stop };

// Waits until the terminal has output, the deadline has passed (without one, for as long as
// it takes) or the task is aborted. Aborting wakes a pending wait, so an ended session's
// reader stops at once instead of when its read fails.
Wait wait_readable(int fd, int wake_fd, std::optional<Clock::time_point> deadline = std::nullopt) {
    pollfd watched[2] = {{fd, POLLIN, 0}, {wake_fd, POLLIN, 0}};
    while (true) {
        timespec timeout{};
        if (deadline) {
            auto left = std::max(*deadline - Clock::now(), Clock::duration::zero());
            auto seconds = std::chrono::duration_cast<std::chrono::seconds>(left);
            timeout.tv_sec = static_cast<time_t>(seconds.count());
            timeout.tv_nsec = static_cast<long>(std::chrono::duration_cast<std::chrono::nanoseconds>(left - seconds).count());
        }
        int ready = ::ppoll(watched, 2, deadline ? &timeout : nullptr, nullptr);
        if (ready < 0 && errno == EINTR) continue;
        if (ready < 0) return Wait::Stop;
        if (watched[1].revents != 0) return Wait::Stop;
        return ready == 0 ? Wait::Timeout : Wait::Readable;
    }
}

// Appends one read, of at most `most` bytes, to `piece`; false once the shell's side is closed.
bool read_into(int fd, std::vector<std::uint8_t>& piece, std::size_t most) {
    auto used = piece.size();
    piece.resize(used + most);
    ssize_t got;
    do {
        got = ::read(fd, piece.data() + used, most);
    } while (got < 0 && errno == EINTR);
    // On Linux the master's read fails with EIO once every holder of the slave side is gone:
    // that is the normal end of a shell, like a read of 0 bytes.
    piece.resize(used + static_cast<std::size_t>(std::max<ssize_t>(got, 0)));
    return got > 0;
}

enum class Gathered { Open, Closed, Stop };

// Reads what is waiting into `piece`; while output keeps coming, adds what follows within
// the gathering window.
Gathered gather_piece(int fd, int wake_fd, std::vector<std::uint8_t>& piece, Clock::time_point last_emit) {
    piece.clear();
    if (!read_into(fd, piece, kReadSize)) return Gathered::Closed;
    auto now = Clock::now();
    bool busy = piece.size() == kReadSize || now - last_emit < kBusyWithin;
    if (!busy || wake_fd < 0) return Gathered::Open;
    auto deadline = now + kGatherWindow;
    while (piece.size() < kMaxPieceSize) {
        auto waited = wait_readable(fd, wake_fd, deadline);
        if (waited == Wait::Stop) return Gathered::Stop;
        if (waited == Wait::Timeout) break;
        if (!read_into(fd, piece, std::min(kReadSize, kMaxPieceSize - piece.size()))) return Gathered::Closed;
    }
    return Gathered::Open;
}

void read_until_closed(UniqueFd fd, framework::App& app, const SharedChild& child, std::stop_token token) {
    UniqueFd wake(::eventfd(0, EFD_CLOEXEC));
    std::stop_callback on_abort(token, [&wake] {
        std::uint64_t one = 1;
        if (wake) (void)!::write(wake.get(), &one, sizeof one);
    });

    std::vector<std::uint8_t> piece;
    piece.reserve(kMaxPieceSize);
    auto last_emit = Clock::now() - kBusyWithin;
    auto gathered = Gathered::Open;
    while (gathered == Gathered::Open && !token.stop_requested()) {
        if (wake && wait_readable(fd.get(), wake.get()) != Wait::Readable) return;
        gathered = gather_piece(fd.get(), wake ? wake.get() : -1, piece, last_emit);
        if (gathered == Gathered::Stop || token.stop_requested()) return;
        if (piece.empty()) continue;
        // Only the Feishu window's pages show a terminal. Every other window would parse
        // each piece for nothing (a flood of output then starves the windows and the
        // commands), and what the shell echoes, typed credentials included, stays there.
        app.emit_to("feishu", "terminal:data", Json(piece));
        last_emit = Clock::now();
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
