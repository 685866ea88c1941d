#pragma once
// The real `murmo` as a child process with home, data, config and cache folders of its own
// under `root`, its standard output and error in a log file there.

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

namespace murmo::test {

struct MurmoChildOptions {
    // GTK's accessibility bridge is off by default (NO_AT_BRIDGE): most tests have no
    // accessibility bus and the bridge would only wait for one. A test that reads the
    // windows through AT-SPI keeps it.
    bool accessibility_bridge = false;
};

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

private:
    pid_t pid_ = -1;
    bool exited_ = false;
};

}  // namespace murmo::test
