#pragma once
// Catching the X errors of one connection's requests. Xlib reports errors through one
// handler for the whole process (the default one ends the process), so the facility installs
// a handler that takes the errors of its own connections and passes every other one on to
// the handler that was there before it (the GUI toolkit's, for instance). A trap also hooks
// its connection itself, since the toolkit puts its own handler in place while it traps.

#include <X11/Xlib.h>

namespace murmo::platform::global_shortcuts {

// Marks the connection as the facility's: its errors outside a trap are logged, not fatal.
void adopt_connection(Display* display);
void release_connection(Display* display);

// While it lives, the errors of the connection's requests made on this thread are kept.
class ErrorTrap {
public:
    explicit ErrorTrap(Display* display);
    ~ErrorTrap();
    ErrorTrap(const ErrorTrap&) = delete;
    ErrorTrap& operator=(const ErrorTrap&) = delete;

    // Waits until the server has handled every request sent so far; the code of the first
    // error among them since the last call (0 when there was none).
    int sync();

private:
    Display* display_;
    int first_error_ = 0;
    ErrorTrap* outer_;
    friend int on_x_error(Display* display, XErrorEvent* event);
    friend bool keep_in_trap(Display* display, int error_code);
};

}  // namespace murmo::platform::global_shortcuts
