#pragma once
// How the process ends. When the program is done, pool tasks, timers and library threads
// (a recogniser, an HTTP transfer, a hash) may still be running; the exit handlers and static
// destructors of the C++ runtime and of the libraries (OpenSSL, the speech library, GLib)
// would tear their state down under them and turn an ordinary end into a crash. So the
// process ends without running them, once what it keeps is on disk: standard output and
// error are flushed, the file writes under way are finished (bounded), and then it ends with
// its status. Nothing the program keeps waits for an exit handler: settings and records are
// written whole by write_file_atomically, and log lines go straight to their files.

#include <chrono>

namespace murmo::base {

// How long the end waits for file writes already under way.
inline constexpr std::chrono::milliseconds kEndWaitForWrites{3000};

// Ends the process with `status`; never returns. Any thread may call it.
[[noreturn]] void end_process(int status);

// From this call until the event loop takes them over, a quit signal (SIGTERM, SIGINT,
// SIGHUP) is kept instead of ending the process by its default action; the loop then treats
// it as an exit request. Called first thing by a program whose loop takes these signals; it
// then unblocks them, so that one the launcher kept blocked since before the exec arrives.
void hold_quit_signals();

// Whether a quit signal came while held. The loop asks once its own handlers are in place.
bool quit_signal_held();

}  // namespace murmo::base
