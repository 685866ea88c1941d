#pragma once
// What the X server reports about a window: the values a window manager and the user get.

#include <gtk/gtk.h>

#include <optional>
#include <set>
#include <string>

namespace murmo::test::gtk_host {

struct XWindowFacts {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    int depth = 0;
    bool viewable = false;
    std::optional<int> min_width;
    std::optional<int> min_height;
    std::optional<int> max_width;
    std::optional<int> max_height;
    std::optional<bool> accepts_input;  // WM_HINTS input
    std::optional<bool> decorated;      // _MOTIF_WM_HINTS
    std::set<std::string> net_wm_state;  // "_NET_WM_STATE_ABOVE", ...
    std::string title;
    int input_shape_rectangles = -1;
    // Unset while the window has no bounding shape of its own (all of it shows).
    std::optional<int> bounding_shape_rectangles;
};

// Reads the facts of a realized GTK window (main thread).
XWindowFacts probe_window(GtkWidget* window);
// How many top-level windows of this process the X server shows (main thread).
int viewable_windows_of_this_process();

}  // namespace murmo::test::gtk_host
