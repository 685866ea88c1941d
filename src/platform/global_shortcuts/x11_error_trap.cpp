#include "platform/global_shortcuts/x11_error_trap.hpp"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <vector>

#include "base/logging.hpp"

// Last: it defines min and max as macros. It declares the per-connection error hook.
#include <X11/Xlibint.h>
#undef min
#undef max

namespace murmo::platform::global_shortcuts {

namespace {

constexpr const char* kTarget = "murmo_lib::platform::global_shortcuts";

thread_local ErrorTrap* active_trap = nullptr;
std::atomic<XErrorHandler> chained_handler{nullptr};

std::mutex& connections_mutex() {
    static std::mutex mutex;
    return mutex;
}

std::vector<Display*>& own_connections() {
    static std::vector<Display*> displays;
    return displays;
}

// The connections that carry the hook below.
std::vector<Display*>& hooked_connections() {
    static std::vector<Display*> displays;
    return displays;
}

bool is_own_connection(Display* display) {
    std::lock_guard lock(connections_mutex());
    const auto& displays = own_connections();
    return std::find(displays.begin(), displays.end(), display) != displays.end();
}

}  // namespace

bool keep_in_trap(Display* display, int error_code) {
    if (active_trap == nullptr || active_trap->display_ != display) return false;
    if (active_trap->first_error_ == 0) active_trap->first_error_ = error_code;
    return true;
}

int on_x_error(Display* display, XErrorEvent* event) {
    if (keep_in_trap(display, event->error_code)) return 0;
    if (is_own_connection(display)) {
        log::warn(kTarget, "X error {} for request {} on the shortcut connection", static_cast<int>(event->error_code),
                  static_cast<int>(event->request_code));
        return 0;
    }
    XErrorHandler chained = chained_handler.load();
    return chained != nullptr ? chained(display, event) : 0;
}

namespace {

// Xlib gives an error that a sync meets to the connection's own hooks before the handler of
// the whole process. GTK swaps that handler for its own while the main thread traps errors,
// and its own drops the errors of connections it did not open: a trap relying on the
// process-wide handler alone lost the errors of its requests (a key another client holds
// read as free) whenever the main thread trapped at the same moment.
int on_connection_error(Display* display, xError* error, XExtCodes*, int* result) {
    *result = 0;
    // Outside a trap of this thread, on to the process-wide handler.
    return keep_in_trap(display, error->errorCode) ? True : False;
}

void hook_connection(Display* display) {
    std::lock_guard lock(connections_mutex());
    auto& hooked = hooked_connections();
    if (std::find(hooked.begin(), hooked.end(), display) != hooked.end()) return;
    if (XExtCodes* codes = XAddExtension(display); codes != nullptr) {
        XESetError(display, codes->extension, on_connection_error);
        hooked.push_back(display);
    }
}

// Puts the handler in place, keeping whichever one it replaces to pass foreign errors on.
// Done at every trap: a toolkit that starts later may have put its own in between.
void install_handler() {
    static std::mutex mutex;
    std::lock_guard lock(mutex);
    XErrorHandler previous = XSetErrorHandler(on_x_error);
    if (previous != on_x_error) chained_handler.store(previous);
}

}  // namespace

void adopt_connection(Display* display) {
    install_handler();
    std::lock_guard lock(connections_mutex());
    own_connections().push_back(display);
}

void release_connection(Display* display) {
    std::lock_guard lock(connections_mutex());
    auto& displays = own_connections();
    displays.erase(std::remove(displays.begin(), displays.end(), display), displays.end());
    // A connection opened later at the same address needs the hook again.
    auto& hooked = hooked_connections();
    hooked.erase(std::remove(hooked.begin(), hooked.end(), display), hooked.end());
}

ErrorTrap::ErrorTrap(Display* display) : display_(display), outer_(active_trap) {
    install_handler();
    hook_connection(display);
    active_trap = this;
}

ErrorTrap::~ErrorTrap() {
    XSync(display_, False);
    active_trap = outer_;
}

int ErrorTrap::sync() {
    XSync(display_, False);
    int code = first_error_;
    first_error_ = 0;
    return code;
}

}  // namespace murmo::platform::global_shortcuts
