#pragma once
// The real `murmo` as a child process with home, data, config and cache folders of its own
// under `root`, its standard output and error in a log file there.

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace murmo::test {

struct MurmoChildOptions {
    // GTK's accessibility bridge is off by default (NO_AT_BRIDGE): most tests have no
    // accessibility bus and the bridge would only wait for one. A test that reads the
    // windows through AT-SPI keeps it.
    bool accessibility_bridge = false;
    // More "NAME=value" entries for the program's environment, over the test's own.
    std::vector<std::string> extra_environment;
};

// How a child process ended: with an exit status, or by a signal.
struct ChildEnd {
    std::optional<int> exit_status;
    std::optional<int> signal;
    // "exit status 1", "signal 11 (Segmentation fault)".
    std::string describe() const;
};

// Waits for the child to end (polling, at most `timeout`); nullopt when it did not.
std::optional<ChildEnd> wait_child_end(pid_t pid, std::chrono::milliseconds timeout);

// The environment MurmoChild starts the program with ("NAME=value" entries): home, data,
// config and cache folders under `root`, plain log lines with `log_filter`, and the rest of
// this process's environment (the display and the session bus).
std::vector<std::string> murmo_child_environment(const std::filesystem::path& root, const std::string& log_filter,
                                                 MurmoChildOptions options = {});

// Every thread's stack in the process and in each process under it (a program's web
// processes), as gdb prints them: what a failure report shows when the program stopped making
// progress. Each process gets at most a minute and its text is cut at 256 KiB.
std::string stacks_of_process_tree(pid_t pid);

class MurmoChild {
public:
    MurmoChild(const std::filesystem::path& executable, const std::filesystem::path& root, const std::string& log_name,
               const std::string& log_filter, MurmoChildOptions options = {});
    ~MurmoChild();  // kills it when it is still running
    MurmoChild(const MurmoChild&) = delete;
    MurmoChild& operator=(const MurmoChild&) = delete;

    pid_t pid() const { return pid_; }
    // The exit status (128 + signal when killed), or nullopt when it did not end in time.
    std::optional<int> wait_exit(std::chrono::seconds timeout);
    // How it ended, or nullopt when it did not end in time.
    std::optional<ChildEnd> wait_end(std::chrono::seconds timeout);

private:
    pid_t pid_ = -1;
    bool exited_ = false;
};

}  // namespace murmo::test
