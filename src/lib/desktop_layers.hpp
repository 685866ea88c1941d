#pragma once
// The one place that opens the desktop's own layers (X11 on DISPLAY, AT-SPI on the session
// bus) and installs them for the process: the real program and `murmo-harness --desktop`
// both come here.

#include <memory>

#include "framework/plugins/plugins.hpp"

namespace murmo::lib {

// Where the accessibility layer makes its calls: a thread of its own, or the main thread of
// a process whose GTK windows load the accessibility bridge (which shares the library).
enum class AccessibilityThread { Own, Main };

struct DesktopLayers {
    std::shared_ptr<framework::ClipboardPlugin> clipboard;
};

// Installs the workspace, the key events and the accessibility tree (a layer that cannot be
// opened is logged and left out) and returns the plugins the backend registers.
DesktopLayers install_desktop_layers(AccessibilityThread accessibility_thread);

}  // namespace murmo::lib
