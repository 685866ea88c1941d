#pragma once
// The Linux opener: `xdg-open URL` for the default browser, `gio open URL` as the open
// command, both found through PATH. A failure is AppError::Io with the system's text
// ("No such file or directory (os error 2)" when the program is not installed).

#include <string>
#include <vector>

#include "platform/opener/opener.hpp"

namespace murmo::platform::opener {

class DesktopOpener : public Opener {
public:
    VoidResult open_in_default_browser(const std::string& url) override;
    VoidResult open_with_open_command(const std::string& url) override;
};

// Starts the program with the argument vector, standard input and output on /dev/null and
// no descriptor of ours but standard error; does not wait for it. An argument holding a
// NUL starts nothing ("Invalid argument: contains a NUL character").
VoidResult start_detached(const std::vector<std::string>& argv);

}  // namespace murmo::platform::opener
