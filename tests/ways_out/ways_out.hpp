#pragma once
// The ways the program ends, each taken by a real process: started without a display; with
// its data folder on a read-only file system (the program and the harness); a quit signal
// while it starts; quit during a dictation; quit during a streamed chat reply. Each must end
// with its exit status, never by a signal. Shared by the test and bench_ways_out, which takes
// each way many times.

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

#include "end_to_end/desktop.hpp"
#include "end_to_end/scenario.hpp"
#include "support/murmo_child.hpp"

namespace murmo::test::ways_out {

// One way taken once.
struct Run {
    std::optional<ChildEnd> end;  // nullopt: it did not end within its bound (it was then killed)
    std::string output;           // what it wrote to standard output and error
    std::string skipped;          // why the way cannot be taken on this machine; empty when it can
    std::string problem;          // what kept the way from being taken this time; empty when it was
    std::string note;             // what happened on the way, for the reader of a failure
};

// Started from a bare environment as a remote shell has it: PATH and HOME only.
Run without_display(const std::filesystem::path& scratch);

// With an empty read-only file system where the data folder's parent lies, in a mount
// namespace of the process's own (needs root; skipped otherwise).
Run program_on_read_only_data(const std::filesystem::path& scratch);
Run harness_on_read_only_data(const std::filesystem::path& scratch);

// SIGTERM `delay` after the exec of the program as the user starts it (the launcher): even
// while the dynamic loader still maps and links the program's libraries, the launcher keeps
// the signal blocked until the program's handler is in place. Only the launcher's first
// instructions, before its block, are exposed (a signal then ends any program by its
// default action; on a loaded machine the new process may wait tens of milliseconds to run
// them): unless `even_before_block`, a moment that falls before the block is stretched until
// it is in place.
Run quit_signal_during_start(const std::filesystem::path& scratch, std::chrono::milliseconds delay,
                             bool even_before_block = false);

// The desktop of the end-to-end test with the program running: SIGTERM (as the session sends
// it when it ends) `delay` after the dictation began recording; the hotkey is let go after
// 1 s, so a longer delay falls into recognising, polishing or pasting.
Run quit_during_dictation(e2e::Scenario& scenario, e2e::Desktop& desktop, std::chrono::milliseconds delay);

// As above for a spoken chat turn: SIGTERM `delay` after the service began streaming its
// reply, which goes on piece by piece until then.
Run quit_during_chat_reply(e2e::Scenario& scenario, e2e::Desktop& desktop, std::chrono::milliseconds delay);

}  // namespace murmo::test::ways_out
