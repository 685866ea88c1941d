// The launcher: blocks the quit signals and replaces itself with the program beside it,
// keeping the argument vector as it is. The blocked mask survives the exec; the program's
// earliest code installs its handlers and then unblocks them, so a quit signal sent at any
// moment of the start (even while the dynamic loader still maps the program's libraries,
// before any of its code can run) becomes an exit request instead of ending it by the
// default action. Statically linked and free of the C++ runtime: it starts in well under a
// millisecond and has no library to load.
#include <errno.h>
#include <limits.h>
#include <signal.h>
#include <string.h>
#include <unistd.h>

#include "base/launcher_names.hpp"

namespace {

void say(const char* text) { (void)!::write(STDERR_FILENO, text, ::strlen(text)); }

int cannot_start(const char* program, int error) {
    say("murmo: cannot start the program ");
    say(program);
    say(": ");
    say(::strerror(error));
    say("\n");
    return 127;
}

}  // namespace

int main(int, char** argv) {
    sigset_t quit;
    ::sigemptyset(&quit);
    ::sigaddset(&quit, SIGTERM);
    ::sigaddset(&quit, SIGINT);
    ::sigaddset(&quit, SIGHUP);
    ::sigprocmask(SIG_BLOCK, &quit, nullptr);

    // The program is the file beside this one: found from the running image, never from PATH,
    // argv[0] or the environment. Once the launcher file is replaced, the link ends in
    // " (deleted)"; its folder is still the right one.
    char path[PATH_MAX];
    ssize_t length = ::readlink("/proc/self/exe", path, sizeof path - 1);
    if (length <= 0) return cannot_start(murmo::base::kProgramFileName, errno);
    path[length] = '\0';
    char* slash = ::strrchr(path, '/');
    const size_t name_size = sizeof murmo::base::kProgramFileName;
    if (slash == nullptr || static_cast<size_t>(slash + 1 - path) + name_size > sizeof path) {
        return cannot_start(murmo::base::kProgramFileName, ENAMETOOLONG);
    }
    ::memcpy(slash + 1, murmo::base::kProgramFileName, name_size);

    ::execv(path, argv);
    return cannot_start(path, errno);
}
