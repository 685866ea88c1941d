/*
 * Starts the program with its log under a given root folder, and provides two polling aids: a
 * window search that runs xdotool, and a wait that repeats a condition until it holds or time runs
 * out.
 */
#include "murmo_process.hpp"

#include <sys/wait.h>

#include <cstdio>
#include <thread>

#include "support/test_env.hpp"

namespace murmo::test::desktop_shell {

using namespace std::chrono_literals;

MurmoProcess::MurmoProcess(const std::filesystem::path& root)
    : root_(root), child_(MURMO_EXECUTABLE, root, "murmo.log", "murmo_lib=info") {}

// Reads the file anew on each call, so polling it sees output written since.
std::string MurmoProcess::log() const { return read_file(root_ / "murmo.log"); }

std::filesystem::path MurmoProcess::data_dir() const { return root_ / "data" / "com.murmo.app"; }

std::vector<std::string> visible_windows_of(pid_t pid, const std::string& title_pattern) {
    auto command =
        "xdotool search --all --onlyvisible --pid " + std::to_string(pid) + " --name '" + title_pattern + "' 2>/dev/null";
    std::vector<std::string> windows;
    // If the shell can't be started the list is empty, just as when no window matches.
    if (FILE* pipe = popen(command.c_str(), "r")) {
        char buffer[64];
        while (std::fgets(buffer, sizeof buffer, pipe)) {
            std::string line(buffer);
            while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
            if (!line.empty()) windows.push_back(line);
        }
        pclose(pipe);
    }
    return windows;
}

bool wait_for(const std::function<bool()>& condition, std::chrono::seconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        if (condition()) return true;
        std::this_thread::sleep_for(100ms);
    }
    // One last look after the deadline, so the condition is tested at least once even with a
    // timeout of zero.
    return condition();
}

}  // namespace murmo::test::desktop_shell
