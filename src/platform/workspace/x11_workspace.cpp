/*
 * Answers questions about windows by reading their properties over one X connection and matching
 * them to processes by _NET_WM_PID. The public methods hold mutex_ for their whole run, while the
 * private helpers take no lock and rely on the caller's. active_window and window_of pick the
 * window, with plain X queries as fallback where the EWMH properties are absent. Direct Xlib calls
 * on other clients' windows run under an ErrorTrap, because such a window can vanish between two
 * requests.
 */
#include "platform/workspace/x11_workspace.hpp"

#include <X11/Xatom.h>
#include <X11/Xutil.h>

#include <fstream>
#include <map>
#include <mutex>
#include <optional>

#include "base/text.hpp"
#include "platform/workspace/app_names.hpp"
#include "platform/x11/connection.hpp"

namespace murmo::platform::workspace {

namespace {

using x11::Connection;
using x11::ErrorTrap;

// A process that has ended leaves the stream unopened and the name empty. Linux cuts comm to 15
// bytes, which can split a UTF-8 character, hence the conversion.
std::string process_name(std::int32_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/comm");
    std::string name;
    std::getline(in, name);
    return base::to_valid_utf8(name);
}

// The connection is used by one caller at a time.
class X11Workspace : public Workspace {
public:
    explicit X11Workspace(std::unique_ptr<Connection> connection) : connection_(std::move(connection)) {
        active_ = connection_->atom("_NET_ACTIVE_WINDOW");
        pid_ = connection_->atom("_NET_WM_PID");
        stacking_ = connection_->atom("_NET_CLIENT_LIST_STACKING");
        name_ = connection_->atom("_NET_WM_NAME");
    }

    std::int32_t frontmost_pid() override {
        std::lock_guard lock(mutex_);
        auto window = active_window();
        return window ? pid_of(*window) : 0;
    }

    Activation activate(std::int32_t pid) override;
    std::string frontmost_application_name() override;
    std::string window_title(std::int32_t pid) override;

private:
    Display* display() const { return connection_->display(); }

    // 0 stands for a window that does not name its process; active_window climbs on when it sees
    // it.
    std::int32_t pid_of(Window window) const {
        auto pid = connection_->cardinal(window, pid_);
        return pid ? static_cast<std::int32_t>(*pid) : 0;
    }

    // The stacking list on the root window is taken as the sign of a window manager that handles
    // activation messages.
    bool has_ewmh() const { return connection_->property(connection_->root(), stacking_).has_value(); }

    std::optional<Window> active_window() const;
    // Top-level client windows, bottom to top.
    std::vector<Window> client_windows() const;
    std::optional<Window> window_of(std::int32_t pid) const;

    std::unique_ptr<Connection> connection_;
    Atom active_, pid_, stacking_, name_;
    // Guards the connection and names_. It is not recursive, so one public method must not call
    // another.
    std::mutex mutex_;
    // Display names by (instance, class), which spare a folder search on each query. Entries are
    // not dropped, so a changed desktop entry shows only in a new workspace.
    std::map<std::pair<std::string, std::string>, std::string> names_;
};

std::optional<Window> X11Workspace::active_window() const {
    if (auto active = connection_->window_property(connection_->root(), active_)) return active;
    // No window manager keeps the active window: the focused one, climbed up to a window
    // that names its process.
    Window focus = None;
    int revert = 0;
    XGetInputFocus(display(), &focus, &revert);
    ErrorTrap trap(display());
    // The focus often sits on an inner window without a process id, so the loop goes from parent
    // to parent. None and PointerRoot are special values rather than windows, and the depth bound
    // limits the round trips.
    for (int depth = 0; focus != None && focus != PointerRoot && focus != connection_->root() && depth < 32; ++depth) {
        if (pid_of(focus) != 0) return focus;
        Window root = None, parent = None;
        Window* children = nullptr;
        unsigned count = 0;
        if (!XQueryTree(display(), focus, &root, &parent, &children, &count)) break;
        // Only the parent is wanted, but XQueryTree allocates the child list as well, and the
        // caller has to free it.
        if (children != nullptr) XFree(children);
        focus = parent;
    }
    return std::nullopt;
}

std::vector<Window> X11Workspace::client_windows() const {
    // This property runs from bottom to top, as XQueryTree's children do, so window_of can read
    // either result the same way.
    if (auto stacking = connection_->property(connection_->root(), stacking_); stacking && stacking->format == 32) {
        return {stacking->items.begin(), stacking->items.end()};
    }
    ErrorTrap trap(display());
    Window root = None, parent = None;
    Window* children = nullptr;
    unsigned count = 0;
    std::vector<Window> windows;
    if (XQueryTree(display(), connection_->root(), &root, &parent, &children, &count) && children != nullptr) {
        for (unsigned i = 0; i < count; ++i) {
            XWindowAttributes attributes{};
            // Unmapped windows are left out; giving the input focus to one that is not viewable is
            // an X error.
            if (XGetWindowAttributes(display(), children[i], &attributes) && attributes.map_state == IsViewable) {
                windows.push_back(children[i]);
            }
        }
    }
    if (children != nullptr) XFree(children);
    return windows;
}

std::optional<Window> X11Workspace::window_of(std::int32_t pid) const {
    auto windows = client_windows();
    // Going backwards makes the first match the process's topmost window.
    for (auto it = windows.rbegin(); it != windows.rend(); ++it) {
        if (pid_of(*it) == pid) return *it;
    }
    return std::nullopt;
}

Activation X11Workspace::activate(std::int32_t pid) {
    std::lock_guard lock(mutex_);
    auto window = window_of(pid);
    if (!window) return Activation::NotFound;
    ErrorTrap trap(display());
    if (has_ewmh()) {
        XEvent message{};
        message.xclient.type = ClientMessage;
        message.xclient.window = *window;
        message.xclient.message_type = active_;
        message.xclient.format = 32;
        message.xclient.data.l[0] = 2;  // on the user's behalf, as a pager asks
        message.xclient.data.l[1] = CurrentTime;
        message.xclient.data.l[2] = static_cast<long>(active_window().value_or(None));
        // The message names the target window but goes to the root with the substructure masks,
        // which is how it reaches the window manager. The manager may decline, so the result says
        // only that activation was requested.
        XSendEvent(display(), connection_->root(), False, SubstructureRedirectMask | SubstructureNotifyMask, &message);
    } else {
        // Focus and stacking are separate in X, so the window has to be both raised and focused.
        XRaiseWindow(display(), *window);
        XSetInputFocus(display(), *window, RevertToParent, CurrentTime);
    }
    // Xlib queues these requests and their errors come back later, so the sync has to happen while
    // the trap is still in place.
    trap.sync();
    return Activation::Requested;
}

std::string X11Workspace::frontmost_application_name() {
    std::lock_guard lock(mutex_);
    auto window = active_window();
    if (!window) return {};
    XClassHint hint{};
    std::string instance, window_class;
    {
        ErrorTrap trap(display());
        if (XGetClassHint(display(), *window, &hint)) {
            // The strings belong to Xlib's allocation, so they are copied before being freed, and
            // either may be null.
            instance = hint.res_name != nullptr ? hint.res_name : "";
            window_class = hint.res_class != nullptr ? hint.res_class : "";
            if (hint.res_name != nullptr) XFree(hint.res_name);
            if (hint.res_class != nullptr) XFree(hint.res_class);
        }
    }
    if (!instance.empty() || !window_class.empty()) {
        auto key = std::make_pair(instance, window_class);
        if (auto known = names_.find(key); known != names_.end()) return known->second;
        // Without a desktop entry the class serves as the name, then the instance: ("xterm",
        // "XTerm") gives "XTerm". This fallback is cached too, so a failed search is not repeated.
        auto name = application_name(instance, window_class, application_dirs(), message_locales())
                        .value_or(base::to_valid_utf8(window_class.empty() ? instance : window_class));
        names_.emplace(key, name);
        return name;
    }
    // A window without a class hint is named after its process, if it gives one.
    auto pid = pid_of(*window);
    return pid > 0 ? process_name(pid) : std::string();
}

std::string X11Workspace::window_title(std::int32_t pid) {
    std::lock_guard lock(mutex_);
    auto active = active_window();
    // A process can have several windows, so the active one is preferred if it belongs to pid,
    // else the topmost is used.
    auto window = active && pid_of(*active) == pid ? active : window_of(pid);
    if (!window) return {};
    auto title = connection_->text_property(*window, name_);
    // WM_NAME is the older property and need not hold UTF-8, hence the conversion below.
    if (!title) title = connection_->text_property(*window, XA_WM_NAME);
    return title ? base::to_valid_utf8(*title) : std::string();
}

}  // namespace

std::expected<std::shared_ptr<Workspace>, std::string> open_x11_workspace() {
    auto connection = Connection::open();
    if (!connection) return std::unexpected(connection.error());
    return std::make_shared<X11Workspace>(std::move(*connection));
}

}  // namespace murmo::platform::workspace
