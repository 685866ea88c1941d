#pragma once
// What the fuzz targets share. The readers under test log to standard error, so the runs
// close the target's own output (-close_fd_mask=3); a broken promise is still told on the
// standard error the process started with, kept here before the runner closes it, and then
// aborts, so that the runner saves the input and prints the stack.

#include <unistd.h>

#include <cstdlib>
#include <string>
#include <string_view>

namespace murmo::fuzz {

inline const int kReportFd = ::dup(STDERR_FILENO);

// Long details (a whole document) are cut: the saved input holds all of it.
[[noreturn]] inline void broken(std::string_view what, std::string_view detail = {}) {
    std::string line = "broken promise: ";
    line += what;
    if (!detail.empty()) {
        line += ": ";
        line += detail.substr(0, 2000);
    }
    line += '\n';
    const int fd = kReportFd >= 0 ? kReportFd : STDERR_FILENO;
    for (std::string_view left = line; !left.empty();) {
        const auto written = ::write(fd, left.data(), left.size());
        if (written <= 0) break;
        left.remove_prefix(static_cast<std::size_t>(written));
    }
    std::abort();
}

inline void expect(bool holds, std::string_view what, std::string_view detail = {}) {
    if (!holds) broken(what, detail);
}

}  // namespace murmo::fuzz
