#include "base/process_end.hpp"

#include <signal.h>
#include <unistd.h>

#include <cstdio>

#include "base/atomic_file.hpp"

namespace murmo::base {

namespace {

volatile sig_atomic_t quit_signal_came = 0;

void keep_quit_signal(int) { quit_signal_came = 1; }

}  // namespace

void end_process(int status) {
    (void)wait_for_atomic_writes(kEndWaitForWrites);
    std::fflush(stdout);
    std::fflush(stderr);
    // Neither exit handlers nor static destructors: threads still running keep what they use.
    ::_exit(status);
}

void hold_quit_signals() {
    struct sigaction action {};
    action.sa_handler = keep_quit_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigset_t quit;
    sigemptyset(&quit);
    for (int signal_number : {SIGTERM, SIGINT, SIGHUP}) {
        ::sigaction(signal_number, &action, nullptr);
        sigaddset(&quit, signal_number);
    }
    // The launcher blocks them until now; one sent meanwhile is delivered to the handler here.
    ::sigprocmask(SIG_UNBLOCK, &quit, nullptr);
}

bool quit_signal_held() { return quit_signal_came != 0; }

}  // namespace murmo::base
