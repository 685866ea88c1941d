#pragma once

#include <optional>
#include <string>

namespace murmo::feishu {

// What is installed of lark-cli: the managed copy, or a copy found elsewhere.
struct InstallStatus {
    bool installed = false;
    bool managed = false;
    // The managed copy's path when managed, else where the tool was found; none when absent.
    std::optional<std::string> path;
    // The trimmed output of "--version"; none when it does not run or prints nothing.
    std::optional<std::string> version;

    bool operator==(const InstallStatus&) const = default;
};

}  // namespace murmo::feishu
