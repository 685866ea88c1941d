/*
 * Acts on an X display and reads back what it shows. Keys, clicks and window lookups share the one
 * connection that Desktop opens, and its constructor also replaces Xlib's error handler for the
 * whole process, so a window that vanishes during a lookup does not end the run. Check ok() before
 * calling the other methods, because they hand the display to Xlib without testing it. The
 * screenshot, accessibility and clock functions work without a Desktop object.
 */
#include "end_to_end/desktop.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <atspi/atspi.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <memory>
#include <thread>

extern char** environ;

namespace murmo::test::e2e {

namespace {

using namespace std::chrono_literals;

void send_key(Display* display, const std::string& key, bool down) {
    KeySym symbol = XStringToKeysym(key.c_str());
    KeyCode code = symbol == NoSymbol ? 0 : XKeysymToKeycode(display, symbol);
    // An unknown key name, or a symbol the keyboard layout lacks, is skipped without a sign to the
    // caller. Only the key itself is sent: a symbol that needs Shift does not bring Shift along.
    if (code == 0) return;
    XTestFakeKeyEvent(display, code, down ? True : False, CurrentTime);
    // Xlib buffers requests, so without the flush the event could stay in this process until a
    // later call.
    XFlush(display);
}

std::string window_title(Display* display, Window window) {
    Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
    Atom net_name = XInternAtom(display, "_NET_WM_NAME", False);
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    std::string title;
    // The length is counted in 32-bit units, so 1024 reads up to 4096 bytes of title. A window
    // without this property, or with an empty one, falls through to the older WM_NAME below.
    if (XGetWindowProperty(display, window, net_name, 0, 1024, False, utf8, &type, &format, &count, &after, &data) ==
            Success &&
        data != nullptr) {
        title.assign(reinterpret_cast<char*>(data), count);
    }
    // Freed outside the branch above, so a buffer that came with zero items is released too.
    if (data != nullptr) XFree(data);
    if (title.empty()) {
        char* name = nullptr;
        if (XFetchName(display, window, &name) && name != nullptr) {
            title = name;
            XFree(name);
        }
    }
    return title;
}

// Depth-first through the window tree (the window manager reparents clients into frames).
std::optional<Window> viewable_with_title(Display* display, Window window, const std::string& title, int depth) {
    if (depth > 8) return std::nullopt;
    if (window_title(display, window) == title) {
        XWindowAttributes attributes{};
        // IsViewable means that the window and all its ancestors are mapped. A window with the
        // right title that is not viewable does not end the search; its children are still walked.
        if (XGetWindowAttributes(display, window, &attributes) && attributes.map_state == IsViewable) return window;
    }
    Window root = 0, parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(display, window, &root, &parent, &children, &count)) return std::nullopt;
    std::optional<Window> found;
    // Stops at the first match, but the list of children is still freed afterwards at every level.
    for (unsigned int i = 0; i < count && !found; ++i) found = viewable_with_title(display, children[i], title, depth + 1);
    if (children != nullptr) XFree(children);
    return found;
}

std::optional<unsigned long> cardinal_property(Display* display, Window window, const char* name) {
    Atom atom = XInternAtom(display, name, False);
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    std::optional<unsigned long> value;
    // Any property type is accepted because the callers read a window id as well as a process id.
    // Exactly one 32-bit item must come back, otherwise the result is empty.
    if (XGetWindowProperty(display, window, atom, 0, 1, False, AnyPropertyType, &type, &format, &count, &after, &data) ==
            Success &&
        data != nullptr && count == 1 && format == 32) {
        // Xlib delivers items of format 32 as C longs, which take eight bytes on 64-bit Linux, so
        // the buffer must not be read as 32-bit integers.
        value = *reinterpret_cast<unsigned long*>(data);
    }
    if (data != nullptr) XFree(data);
    return value;
}

// --- AT-SPI ---------------------------------------------------------------------------

struct GObjectDeleter {
    void operator()(void* object) const {
        if (object != nullptr) g_object_unref(object);
    }
};
using AccessiblePtr = std::unique_ptr<AtspiAccessible, GObjectDeleter>;

// Takes ownership of the string: it is copied and then freed. Null gives an empty string, and
// g_free accepts null.
std::string take_string(gchar* text) {
    std::string copy = text != nullptr ? text : "";
    g_free(text);
    return copy;
}

// Errors are not asked for, so a query that fails, for example because the object has gone, leaves
// its field empty or zero. The text and component interfaces come with a reference of their own
// and are released here.
Accessible describe(AtspiAccessible* node) {
    Accessible out;
    out.role = take_string(atspi_accessible_get_role_name(node, nullptr));
    out.name = take_string(atspi_accessible_get_name(node, nullptr));
    if (AtspiText* text = atspi_accessible_get_text_iface(node)) {
        out.text = take_string(atspi_text_get_text(text, 0, -1, nullptr));
        g_object_unref(text);
    }
    if (AtspiComponent* component = atspi_accessible_get_component_iface(node)) {
        if (AtspiRect* rect = atspi_component_get_extents(component, ATSPI_COORD_TYPE_SCREEN, nullptr)) {
            out.screen = {rect->x, rect->y, rect->width, rect->height};
            g_free(rect);
        }
        g_object_unref(component);
    }
    return out;
}

// Adds a node before its children. The limit is checked against the whole of `out`, so objects
// gathered from earlier windows count toward it.
void collect(AtspiAccessible* node, int depth, std::size_t limit, std::vector<Accessible>& out) {
    if (depth > 64 || out.size() >= limit) return;
    out.push_back(describe(node));
    gint count = atspi_accessible_get_child_count(node, nullptr);
    for (gint i = 0; i < count && out.size() < limit; ++i) {
        // The returned child carries a reference that belongs to the caller; the pointer drops it
        // at the end of each round, after the subtree has been walked.
        AccessiblePtr child(atspi_accessible_get_child_at_index(node, i, nullptr));
        if (child) collect(child.get(), depth + 1, limit, out);
    }
}

}  // namespace

// Windows come and go while the tree is walked; a window gone in between is no failure
// (Xlib's default handler would end the process).
int ignore_x_error(Display*, XErrorEvent*) { return 0; }

Desktop::Desktop() : display_(XOpenDisplay(nullptr)) { XSetErrorHandler(ignore_x_error); }

Desktop::~Desktop() {
    if (display_ != nullptr) XCloseDisplay(display_);
}

void Desktop::press_keys(const std::vector<std::string>& keys) {
    for (const auto& key : keys) send_key(display_, key, true);
}

void Desktop::release_keys(const std::vector<std::string>& keys) {
    for (auto key = keys.rbegin(); key != keys.rend(); ++key) send_key(display_, *key, false);
}

// Every step is flushed before its pause; otherwise the events could leave together and the pauses
// would not separate them. The pointer rests 100 ms before the press, and the button is held for
// 50 ms.
void Desktop::click(int x, int y) {
    XTestFakeMotionEvent(display_, -1, x, y, CurrentTime);
    XFlush(display_);
    std::this_thread::sleep_for(100ms);
    XTestFakeButtonEvent(display_, 1, True, CurrentTime);
    XFlush(display_);
    std::this_thread::sleep_for(50ms);
    XTestFakeButtonEvent(display_, 1, False, CurrentTime);
    XFlush(display_);
}

bool Desktop::window_shows_content(const std::string& title) {
    auto window = viewable_with_title(display_, DefaultRootWindow(display_), title, 0);
    XWindowAttributes attributes{};
    if (!window || !XGetWindowAttributes(display_, *window, &attributes)) return false;
    // The window's own pixels: read through the root, a window of another depth (a
    // see-through one) has undefined content.
    XImage* image = XGetImage(display_, *window, 0, 0, static_cast<unsigned>(attributes.width),
                              static_cast<unsigned>(attributes.height), AllPlanes, ZPixmap);
    // The X server refuses the read when part of the window lies outside the screen, which then
    // counts as showing nothing.
    if (image == nullptr) return false;
    bool content = false;
    // Stops at the first pixel that is not black. The mask drops the bits above the colour, so
    // opaque black, 0xff000000, still counts as black.
    for (int y = 0; y < attributes.height && !content; ++y) {
        for (int x = 0; x < attributes.width && !content; ++x) content = (XGetPixel(image, x, y) & 0xffffff) != 0;
    }
    XDestroyImage(image);
    return content;
}

bool Desktop::window_viewable(const std::string& title) {
    return viewable_with_title(display_, DefaultRootWindow(display_), title, 0).has_value();
}

pid_t Desktop::active_window_pid() {
    auto active = cardinal_property(display_, DefaultRootWindow(display_), "_NET_ACTIVE_WINDOW");
    // Zero stands for no active window, an absent property and, below, a window that does not
    // state its process id.
    if (!active || *active == 0) return 0;
    auto pid = cardinal_property(display_, static_cast<Window>(*active), "_NET_WM_PID");
    return pid ? static_cast<pid_t>(*pid) : 0;
}

bool screenshot(const std::filesystem::path& file) {
    std::vector<std::string> words = {"timeout", "20", "import", "-window", "root", file.string()};
    std::vector<char*> argv;
    // These pointers lead into the strings of `words`, which must stay alive and unchanged until
    // the process has been started.
    for (auto& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawnp(&pid, "timeout", nullptr, nullptr, argv.data(), environ) != 0) return false;
    int status = 0;
    // Blocks until the child ends. When the 20 s run out, `timeout` exits with 124, so the result
    // is false.
    waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 && std::filesystem::exists(file);
}

std::vector<Accessible> accessibles_in_window(const std::string& window_title, std::size_t limit) {
    // A local static runs its initialiser once, so AT-SPI is set up at the first call and later
    // calls skip it.
    static const bool initialised = [] {
        atspi_init();
        return true;
    }();
    (void)initialised;
    std::vector<Accessible> out;
    AccessiblePtr desktop(atspi_get_desktop(0));
    if (!desktop) return out;
    gint apps = atspi_accessible_get_child_count(desktop.get(), nullptr);
    for (gint a = 0; a < apps; ++a) {
        AccessiblePtr app(atspi_accessible_get_child_at_index(desktop.get(), a, nullptr));
        if (!app) continue;
        gint windows = atspi_accessible_get_child_count(app.get(), nullptr);
        for (gint w = 0; w < windows; ++w) {
            AccessiblePtr window(atspi_accessible_get_child_at_index(app.get(), w, nullptr));
            // The search goes on after a match: windows of the same name, in this or another
            // application, are all added to one list under one limit.
            if (window && take_string(atspi_accessible_get_name(window.get(), nullptr)) == window_title) {
                collect(window.get(), 0, limit, out);
            }
        }
    }
    return out;
}

// This is wall-clock time, so it can jump when the system clock is set; differences between two
// readings are only as steady as that clock.
std::int64_t utc_micros_now() {
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

}  // namespace murmo::test::e2e
