#pragma once

#include <optional>
#include <string>

namespace murmo::feishu {

// What the lark-cli installer last found; filled in by the installer when it lands.
struct InstallStatus {
    bool installed = false;
    std::optional<std::string> version;
    std::optional<std::string> path;
};

}  // namespace murmo::feishu
