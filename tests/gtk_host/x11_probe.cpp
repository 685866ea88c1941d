#include "x11_probe.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/shape.h>
#include <gdk/gdkx.h>
#include <unistd.h>

#include <vector>

namespace murmo::test::gtk_host {

namespace {

std::optional<std::vector<unsigned long>> property(Display* display, Window window, const char* name, Atom type) {
    Atom actual_type = 0;
    int format = 0;
    unsigned long count = 0;
    unsigned long remaining = 0;
    unsigned char* data = nullptr;
    Atom atom = XInternAtom(display, name, False);
    if (XGetWindowProperty(display, window, atom, 0, 64, False, type, &actual_type, &format, &count, &remaining,
                           &data) != Success ||
        !data) {
        return std::nullopt;
    }
    std::vector<unsigned long> values;
    auto* longs = reinterpret_cast<unsigned long*>(data);
    for (unsigned long i = 0; i < count; ++i) values.push_back(format == 32 ? longs[i] : 0);
    XFree(data);
    return values;
}

}  // namespace

XWindowFacts probe_window(GtkWidget* widget) {
    XWindowFacts facts;
    auto* gdk_window = gtk_widget_get_window(widget);
    if (!gdk_window) return facts;
    Display* display = GDK_WINDOW_XDISPLAY(gdk_window);
    Window window = GDK_WINDOW_XID(gdk_window);
    XSync(display, False);

    XWindowAttributes attributes{};
    XGetWindowAttributes(display, window, &attributes);
    facts.width = attributes.width;
    facts.height = attributes.height;
    facts.depth = attributes.depth;
    facts.viewable = attributes.map_state == IsViewable;
    Window child = 0;
    XTranslateCoordinates(display, window, DefaultRootWindow(display), 0, 0, &facts.x, &facts.y, &child);

    XSizeHints hints{};
    long supplied = 0;
    if (XGetWMNormalHints(display, window, &hints, &supplied)) {
        if (hints.flags & PMinSize) {
            facts.min_width = hints.min_width;
            facts.min_height = hints.min_height;
        }
        if (hints.flags & PMaxSize) {
            facts.max_width = hints.max_width;
            facts.max_height = hints.max_height;
        }
    }
    if (XWMHints* wm_hints = XGetWMHints(display, window)) {
        if (wm_hints->flags & InputHint) facts.accepts_input = wm_hints->input != 0;
        XFree(wm_hints);
    }
    Atom motif = XInternAtom(display, "_MOTIF_WM_HINTS", False);
    if (auto values = property(display, window, "_MOTIF_WM_HINTS", motif); values && values->size() >= 3) {
        // flags bit 1: the decorations field is set; 0 there means none.
        if ((*values)[0] & 2) facts.decorated = (*values)[2] != 0;
    }
    if (auto atoms = property(display, window, "_NET_WM_STATE", XA_ATOM)) {
        for (auto atom : *atoms) {
            if (char* name = XGetAtomName(display, static_cast<Atom>(atom))) {
                facts.net_wm_state.insert(name);
                XFree(name);
            }
        }
    }
    {
        Atom type = 0;
        int format = 0;
        unsigned long count = 0;
        unsigned long remaining = 0;
        unsigned char* data = nullptr;
        if (XGetWindowProperty(display, window, XInternAtom(display, "_NET_WM_NAME", False), 0, 256, False,
                               XInternAtom(display, "UTF8_STRING", False), &type, &format, &count, &remaining,
                               &data) == Success &&
            data) {
            facts.title.assign(reinterpret_cast<char*>(data), count);
            XFree(data);
        }
    }
    int count = 0;
    int ordering = 0;
    if (XRectangle* rectangles = XShapeGetRectangles(display, window, ShapeInput, &count, &ordering)) {
        XFree(rectangles);
    }
    facts.input_shape_rectangles = count;
    Bool bounding_shaped = False;
    Bool clip_shaped = False;
    int ignored = 0;
    unsigned int unsigned_ignored = 0;
    if (XShapeQueryExtents(display, window, &bounding_shaped, &ignored, &ignored, &unsigned_ignored, &unsigned_ignored,
                           &clip_shaped, &ignored, &ignored, &unsigned_ignored, &unsigned_ignored) &&
        bounding_shaped) {
        count = 0;
        if (XRectangle* rectangles = XShapeGetRectangles(display, window, ShapeBounding, &count, &ordering)) {
            XFree(rectangles);
        }
        facts.bounding_shape_rectangles = count;
    }
    return facts;
}

int viewable_windows_of_this_process() {
    Display* display = GDK_DISPLAY_XDISPLAY(gdk_display_get_default());
    XSync(display, False);
    Window root = DefaultRootWindow(display);
    Window parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    int viewable = 0;
    if (!XQueryTree(display, root, &root, &parent, &children, &count)) return -1;
    for (unsigned int i = 0; i < count; ++i) {
        auto pid = property(display, children[i], "_NET_WM_PID", XA_CARDINAL);
        if (!pid || pid->empty() || static_cast<pid_t>((*pid)[0]) != getpid()) continue;
        XWindowAttributes attributes{};
        if (XGetWindowAttributes(display, children[i], &attributes) && attributes.map_state == IsViewable) ++viewable;
    }
    if (children) XFree(children);
    return viewable;
}

}  // namespace murmo::test::gtk_host
