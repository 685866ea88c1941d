// Preloaded into the program under test, this makes its first web content process fail in
// one of the ways a loaded machine can make it fail, and leaves every other process alone:
//
//   MURMO_TEST_WEB_PROCESS_FAULT=end-before-document  the process ends right after it has told
//                                                    the program it is up, before any page
//                                                    has a document
//   MURMO_TEST_WEB_PROCESS_FAULT=never-up             the process never tells the program it
//                                                    is up; it ends with the program
//   MURMO_TEST_WEB_PROCESS_FAULT_MARKER=<path>        created by the process that takes the
//                                                    fault: the ones after it run normally;
//                                                    without it every web process takes it

#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace {

// The descriptor on which the web process reports its process id: the third argument.
std::atomic<int> report_descriptor{-1};

bool is_web_process() {
    char path[512];
    auto length = readlink("/proc/self/exe", path, sizeof path - 1);
    if (length <= 0) return false;
    path[length] = '\0';
    return std::strstr(path, "/WebKitWebProcess") != nullptr;
}

std::vector<std::string> arguments() {
    std::ifstream file("/proc/self/cmdline", std::ios::binary);
    std::vector<std::string> found;
    for (std::string argument; std::getline(file, argument, '\0');) found.push_back(argument);
    return found;
}

// Only the first web process takes the fault, or every one when no marker is named.
bool take_the_fault() {
    const char* marker = std::getenv("MURMO_TEST_WEB_PROCESS_FAULT_MARKER");
    if (!marker) return true;
    int descriptor = open(marker, O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0600);
    if (descriptor < 0) return false;
    close(descriptor);
    return true;
}

__attribute__((constructor)) void arm() {
    const char* fault = std::getenv("MURMO_TEST_WEB_PROCESS_FAULT");
    if (!fault || !is_web_process() || !take_the_fault()) return;
    if (std::strcmp(fault, "never-up") == 0) {
        pid_t program = getppid();
        while (getppid() == program) usleep(50'000);
        _exit(1);
    }
    if (std::strcmp(fault, "end-before-document") == 0) {
        auto given = arguments();
        if (given.size() > 3) report_descriptor = std::atoi(given[3].c_str());
    }
}

}  // namespace

// The process closes its report descriptor once it has sent its id.
extern "C" int close(int descriptor) {
    static auto real_close = reinterpret_cast<int (*)(int)>(dlsym(RTLD_NEXT, "close"));
    int result = real_close(descriptor);
    int armed = report_descriptor.load();
    if (armed >= 0 && descriptor == armed) _exit(1);
    return result;
}
