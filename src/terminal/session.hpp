#pragma once
// The terminal slot of the application state and the one running shell it may hold.

#include <filesystem>
#include <future>
#include <memory>
#include <mutex>
#include <optional>

#include "runtime/locked.hpp"
#include "runtime/runtime.hpp"
#include "terminal/pty_process.hpp"

namespace murmo::framework {
class App;
}

namespace murmo::terminal {

using SharedChild = std::shared_ptr<runtime::Locked<std::unique_ptr<ChildProcess>>>;

// The task that streams the shell's output as `terminal:data` events.
struct ReaderTask {
    runtime::AbortHandle handle;
    std::shared_future<void> finished;
};

// One running shell. Dropping a session ends it: the reader is stopped and the shell
// killed and reaped, so nothing of it outlives the session.
class TermSession {
public:
    TermSession(UniqueFd master, UniqueFd writer, ReaderTask reader_task, SharedChild child);
    TermSession(TermSession&&) noexcept = default;
    TermSession& operator=(TermSession&&) = delete;
    ~TermSession();

    // Kept open for the session's lifetime; used for resizing.
    std::shared_ptr<runtime::Locked<UniqueFd>> master;
    std::shared_ptr<runtime::Locked<UniqueFd>> writer;
    ReaderTask reader_task;
    SharedChild child;

private:
    void end();
};

// The slot: at most one session. Whole spawns are serialised on their own lock, so two
// overlapping spawns cannot leave a shell running that nobody holds.
struct TermSlot {
    std::mutex spawn_mutex;
    runtime::Locked<std::optional<TermSession>> session;
};

using TermHandle = std::shared_ptr<TermSlot>;

// A new, empty slot (the application state holds one).
TermHandle new_term_handle();

// Starts the shell of the command in a new 24×80 pseudo-terminal and its reader, which
// emits through the application until the shell's side closes or the session ends.
std::expected<TermSession, std::string> start_session(framework::App& app, const ShellCommand& command);

}  // namespace murmo::terminal
