#pragma once

namespace murmo {

// The process entry's only call. Returns the process exit status once the event loop ends.
int run(int argc, char** argv);

}  // namespace murmo
