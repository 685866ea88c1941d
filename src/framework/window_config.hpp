#pragma once
// How a window is created: the values of the application's window table.

#include <optional>
#include <string>

namespace murmo::framework {

struct WindowConfig {
    std::string label;
    std::string title;
    std::string url = "index.html";
    double width = 800;
    double height = 600;
    std::optional<double> min_width;
    std::optional<double> min_height;
    std::optional<double> x;
    std::optional<double> y;
    bool center = false;
    bool resizable = true;
    bool decorations = true;
    bool transparent = false;
    bool always_on_top = false;
    bool skip_taskbar = false;
    bool visible = false;
    bool focus = true;
    bool shadow = true;
    bool visible_on_all_workspaces = false;
    // Created when the event loop starts; otherwise only on demand.
    bool create = true;
};

}  // namespace murmo::framework
