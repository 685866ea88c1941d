/*
 * Acts as an X11 system tray: it takes the tray selection, announces itself, and embeds icons that
 * ask to dock. The constructor does the set-up on the caller's thread, then a serving thread
 * handles the display's events until the destructor stops it. The list of docked windows is shared
 * with the test thread under a mutex.
 */
#include "system_tray.hpp"

#include <X11/Xlib.h>
#include <poll.h>

#include <cstring>

namespace murmo::test::desktop_shell {

namespace {

constexpr long kRequestDock = 0;          // SYSTEM_TRAY_REQUEST_DOCK
constexpr long kEmbeddedNotify = 0;       // XEMBED_EMBEDDED_NOTIFY
constexpr int kIconSize = 24;

Display* as_display(void* display) { return static_cast<Display*>(display); }

// Icons may go away at any moment; a request about one that went is no failure here.
int ignore_errors(Display*, XErrorEvent*) { return 0; }

// Builds a format 32 message, whose payload is an array of longs; the fifth one stays zero from
// the memset.
XEvent client_message(Display* display, Window window, const char* type, long l0, long l1, long l2, long l3) {
    XEvent event;
    std::memset(&event, 0, sizeof event);
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(display, type, False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = l0;
    event.xclient.data.l[1] = l1;
    event.xclient.data.l[2] = l2;
    event.xclient.data.l[3] = l3;
    return event;
}

}  // namespace

StandInSystemTray::StandInSystemTray() {
    XSetErrorHandler(ignore_errors);
    Display* display = XOpenDisplay(nullptr);
    // Without a display no thread is started, and the destructor skips both the join and the
    // close.
    if (display == nullptr) return;
    display_ = display;
    Window root = DefaultRootWindow(display);
    window_ = XCreateSimpleWindow(display, root, 0, 0, 8 * kIconSize, kIconSize, 0, 0, 0);
    XMapWindow(display, window_);
    Atom selection = XInternAtom(display, "_NET_SYSTEM_TRAY_S0", False);
    XSetSelectionOwner(display, selection, window_, CurrentTime);
    // Setting the owner reports no result, so the server is asked who holds the selection now.
    owned_ = XGetSelectionOwner(display, selection) == window_;
    // Programs that started before the tray learn of it from this announcement.
    XEvent manager = client_message(display, root, "MANAGER", CurrentTime, static_cast<long>(selection),
                                    static_cast<long>(window_), 0);
    XSendEvent(display, root, False, StructureNotifyMask, &manager);
    XFlush(display);
    thread_ = std::thread([this] { serve(); });
}

StandInSystemTray::~StandInSystemTray() {
    stop_ = true;
    // The thread uses the display until it ends, so the connection is closed only after the join.
    if (thread_.joinable()) thread_.join();
    if (display_ != nullptr) XCloseDisplay(as_display(display_));
}

std::vector<unsigned long> StandInSystemTray::docked() const {
    std::lock_guard lock(mutex_);
    return docked_;
}

void StandInSystemTray::serve() {
    Display* display = as_display(display_);
    const Atom opcode = XInternAtom(display, "_NET_SYSTEM_TRAY_OPCODE", False);
    while (!stop_) {
        pollfd ready{ConnectionNumber(display), POLLIN, 0};
        // Events may already sit in Xlib's own queue, where poll() on the socket would not see
        // them, so the queue is checked first. The 100 ms limit lets the loop notice `stop_` on a
        // quiet display.
        if (XPending(display) == 0 && ::poll(&ready, 1, 100) <= 0) continue;
        while (XPending(display) > 0) {
            XEvent event;
            XNextEvent(display, &event);
            if (event.type != ClientMessage || event.xclient.message_type != opcode ||
                event.xclient.data.l[1] != kRequestDock) {
                continue;
            }
            auto icon = static_cast<Window>(event.xclient.data.l[2]);
            int slot = 0;
            {
                std::lock_guard lock(mutex_);
                // The slot is the count before this icon is added: the third gets slot 2 and is
                // placed at x = 48. A repeated request from one window is recorded again.
                slot = static_cast<int>(docked_.size());
                docked_.push_back(icon);
            }
            // Kept alive when the tray goes first, as a real tray does.
            XAddToSaveSet(display, icon);
            XReparentWindow(display, icon, window_, slot * kIconSize, 0);
            XResizeWindow(display, icon, kIconSize, kIconSize);
            XEvent embedded = client_message(display, icon, "_XEMBED", CurrentTime, kEmbeddedNotify, 0,
                                             static_cast<long>(window_));
            // Sent after the reparenting, so the icon is already inside the tray window when it
            // learns of its embedder.
            XSendEvent(display, icon, False, NoEventMask, &embedded);
            XMapWindow(display, icon);
            XFlush(display);
        }
    }
}

}  // namespace murmo::test::desktop_shell
