// The program on the desktop takes a quit signal during its start as an exit request (the GTK
// loop turns it into one once its own handlers are in place). The signals are held from the
// earliest moment the program's code can run: before the libraries' own initialisers, which
// take a good part of a second on a loaded machine. Before that, while the dynamic loader maps
// and links the libraries, no code of the program can catch them: the launcher (`murmo`,
// src/main_launcher.cpp) blocks them before it execs this program, and the hold unblocks them
// once its handler is in place. Started directly, the program is exposed during the loading.
#include "base/process_end.hpp"

namespace {

void hold_quit_signals_before_initialisers(int, char**, char**) { murmo::base::hold_quit_signals(); }

// Functions in the executable's pre-initialisation array run before any shared library's
// initialiser.
__attribute__((section(".preinit_array"), used)) void (*hold_at_load)(int, char**, char**) =
    hold_quit_signals_before_initialisers;

}  // namespace
