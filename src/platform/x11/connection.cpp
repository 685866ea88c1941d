/*
 * Opens X connections and reads atoms and window properties from them, with failed property reads
 * coming back empty instead of ending the process. A process-wide error handler looks the failing
 * display up in a registry: errors on displays opened here are swallowed, the first one being kept
 * if a trap is active, and errors on others are passed on. X errors arrive asynchronously, so a
 * trap syncs with the server before its code is read or its scope ends.
 */
#include "platform/x11/connection.hpp"

#include <X11/Xatom.h>

#include <algorithm>
#include <mutex>
#include <set>

namespace murmo::platform::x11 {

namespace {

// Guards our_displays() and previous_handler, which the error handler may read on one thread while
// another opens or closes a connection.
std::mutex registry_mutex;
std::set<Display*>& our_displays() {
    static auto* displays = new std::set<Display*>();  // lives as long as the process
    return *displays;
}
XErrorHandler previous_handler = nullptr;

// The trap of the calling thread: which of our connections it watches and the first error.
thread_local Display* trapped_display = nullptr;
thread_local int trapped_code = 0;

// Xlib calls this on the thread that reads the error, so the trap state can be thread-local. The
// lock is released before the previous handler is called, so foreign code never runs under it.
int on_x_error(Display* display, XErrorEvent* event) {
    bool ours = false;
    XErrorHandler previous = nullptr;
    {
        std::lock_guard lock(registry_mutex);
        ours = our_displays().contains(display);
        previous = previous_handler;
    }
    if (ours) {
        // An error outside a trap (a window that vanished under a late request) is dropped:
        // every layer checks its results itself.
        if (trapped_display == display && trapped_code == 0) trapped_code = event->error_code;
        return 0;
    }
    return previous != nullptr ? previous(display, event) : 0;
}

void register_display(Display* display) {
    static std::once_flag installed;
    // Installing twice would make on_x_error its own previous handler, and a foreign error would
    // then recurse without end.
    std::call_once(installed, [] {
        XErrorHandler previous = XSetErrorHandler(on_x_error);
        std::lock_guard lock(registry_mutex);
        previous_handler = previous;
    });
    std::lock_guard lock(registry_mutex);
    our_displays().insert(display);
}

void forget_display(Display* display) {
    std::lock_guard lock(registry_mutex);
    our_displays().erase(display);
}

}  // namespace

std::expected<std::unique_ptr<Connection>, std::string> Connection::open() {
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) return std::unexpected(std::string("no X display"));
    register_display(display);
    return std::unique_ptr<Connection>(new Connection(display));
}

Connection::~Connection() {
    // Closed before it is forgotten, because XCloseDisplay syncs and can still raise errors that
    // on_x_error must recognise as ours.
    XCloseDisplay(display_);
    forget_display(display_);
}

Window Connection::root() const { return DefaultRootWindow(display_); }

Atom Connection::atom(const char* name) const { return XInternAtom(display_, name, False); }

std::string Connection::atom_name(Atom atom) const {
    if (atom == None) return {};
    ErrorTrap trap(display_);
    char* name = XGetAtomName(display_, atom);
    std::string text = name != nullptr ? name : "";
    if (name != nullptr) XFree(name);
    return text;
}

// Appends piece after piece until the server reports no bytes left. An X error or an oversized
// value discards what was read.
std::optional<Connection::Property> Connection::property(Window window, Atom name, bool remove,
                                                         std::size_t max_bytes) const {
    ErrorTrap trap(display_);
    Property result;
    long offset = 0;
    while (true) {
        Atom type = None;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        // Read in pieces of 1 MiB; the offset counts 32-bit units.
        int status = XGetWindowProperty(display_, window, name, offset, (1 << 20) / 4, False, AnyPropertyType, &type,
                                        &format, &count, &after, &data);
        if (status != Success || trap.sync() != 0) {
            if (data != nullptr) XFree(data);
            return std::nullopt;
        }
        if (type == None) {
            if (data != nullptr) XFree(data);
            // A property that vanishes between two pieces ends the read with what has been
            // collected.
            if (offset == 0) return std::nullopt;
            break;
        }
        result.type = type;
        result.format = format;
        std::size_t unit = format == 32 ? sizeof(long) : static_cast<std::size_t>(format / 8);
        // Xlib hands out format 32 items as longs, whatever their size, though each takes 4 bytes
        // on the wire; the size check below counts the 4.
        if (format == 32) {
            auto* items = reinterpret_cast<unsigned long*>(data);
            result.items.insert(result.items.end(), items, items + count);
        } else {
            result.bytes.insert(result.bytes.end(), data, data + count * unit);
        }
        if (data != nullptr) XFree(data);
        std::size_t wire_bytes = format == 32 ? result.items.size() * 4 : result.bytes.size();
        if (wire_bytes > max_bytes) return std::nullopt;
        if (after == 0) break;
        // A full piece of format 8 has 1048576 one-byte items, so the offset grows by 262144
        // units.
        offset += static_cast<long>((count * static_cast<unsigned long>(std::max(format, 8) / 8)) / 4);
    }
    if (remove) {
        XDeleteProperty(display_, window, name);
        trap.sync();
    }
    return result;
}

std::optional<unsigned long> Connection::cardinal(Window window, Atom name) const {
    auto value = property(window, name);
    if (!value || value->format != 32 || value->items.empty()) return std::nullopt;
    return value->items.front();
}

std::optional<Window> Connection::window_property(Window window, Atom name) const {
    auto value = cardinal(window, name);
    if (!value || *value == None) return std::nullopt;
    return static_cast<Window>(*value);
}

std::vector<Window> Connection::window_list(Window window, Atom name) const {
    auto value = property(window, name);
    if (!value || value->format != 32) return {};
    return {value->items.begin(), value->items.end()};
}

std::optional<std::string> Connection::text_property(Window window, Atom name) const {
    auto value = property(window, name);
    if (!value || value->format != 8) return std::nullopt;
    if (value->type == XA_STRING) return latin1_to_utf8(value->bytes);
    return std::string(value->bytes.begin(), value->bytes.end());
}

// Traps nest: the outer trap's state is put aside here and restored by the destructor, so traps
// must end in reverse order on the thread that made them.
ErrorTrap::ErrorTrap(Display* display)
    : display_(display), saved_code_(trapped_code), saved_display_(trapped_display) {
    trapped_display = display;
    trapped_code = 0;
}

ErrorTrap::~ErrorTrap() {
    // Errors of requests still under way must arrive before the outer trap's state is restored, or
    // they would be credited to it.
    XSync(display_, False);
    trapped_display = saved_display_;
    trapped_code = saved_code_;
}

int ErrorTrap::sync() {
    XSync(display_, False);
    return trapped_code;
}

std::string latin1_to_utf8(const std::vector<unsigned char>& bytes) {
    std::string text;
    text.reserve(bytes.size());
    for (unsigned char c : bytes) {
        if (c < 0x80) {
            text += static_cast<char>(c);
        } else {
            // The top two bits go into the first byte and the low six into the second: 0xE9
            // becomes 0xC3 0xA9.
            text += static_cast<char>(0xC0 | (c >> 6));
            text += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return text;
}

}  // namespace murmo::platform::x11
