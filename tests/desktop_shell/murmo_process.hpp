#pragma once
// The real `murmo` as a child process with a home, data and cache folder of its own, its
// output kept in a log file; and a look at its X windows through xdotool.

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "support/murmo_child.hpp"

namespace murmo::test::desktop_shell {

class MurmoProcess {
public:
    explicit MurmoProcess(const std::filesystem::path& root);
    // The child is killed with the object when it is still running.
    MurmoProcess(const MurmoProcess&) = delete;
    MurmoProcess& operator=(const MurmoProcess&) = delete;

    pid_t pid() const { return child_.pid(); }
    std::string log() const;
    std::filesystem::path data_dir() const;
    // The exit status (128 + signal when killed), or nullopt when it did not end in time.
    std::optional<int> wait_exit(std::chrono::seconds timeout) { return child_.wait_exit(timeout); }

private:
    std::filesystem::path root_;
    MurmoChild child_;
};

// The viewable X windows of a process whose title matches the pattern.
std::vector<std::string> visible_windows_of(pid_t pid, const std::string& title_pattern);

bool wait_for(const std::function<bool()>& condition, std::chrono::seconds timeout);

}  // namespace murmo::test::desktop_shell
