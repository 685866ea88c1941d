#pragma once
// Handing an address to the desktop: the default-browser call and the system's generic open
// command. Both start a program with the address as its one argument (never through a
// shell) and return once it has started; the program may go on waiting for the browser,
// so it is reaped in the background. Which addresses may be handed over is the caller's
// decision.

#include <memory>
#include <string>

#include "error/app_error.hpp"

namespace murmo::platform::opener {

class Opener {
public:
    virtual ~Opener() = default;
    // The desktop's default-browser call (xdg-open).
    virtual VoidResult open_in_default_browser(const std::string& url) = 0;
    // The generic open command (gio open), tried when the browser call cannot start.
    virtual VoidResult open_with_open_command(const std::string& url) = 0;
};

// The opener in use: the desktop's own unless a test installed another.
std::shared_ptr<Opener> current();
void install(std::shared_ptr<Opener> opener);

}  // namespace murmo::platform::opener
