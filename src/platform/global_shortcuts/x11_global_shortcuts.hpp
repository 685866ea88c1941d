#pragma once
// The desktop's global shortcuts on X11. The facility keeps its own connection to the display
// and a thread of its own that reads the key events. Each shortcut is a passive key grab on
// the root window, once for every combination of CapsLock and NumLock, so the lock keys never
// hide it; a key that needs Shift to be typed ("?") is grabbed with Shift. Auto-repeat is
// made detectable, so a held shortcut gives one press and one release. A suspension gives
// the grabs back to the server and takes them again at its end. Under Wayland the grabs only
// see keys while an X11 window has the focus.

#include <memory>
#include <optional>
#include <string>

#include "framework/plugins/plugins.hpp"

namespace murmo::platform::global_shortcuts {

// A facility on the named display (DISPLAY when none is named), connected on first use; a
// registration fails with a clear text when there is no display.
std::shared_ptr<framework::GlobalShortcutsPlugin> make_x11_global_shortcuts(
    std::optional<std::string> display_name = std::nullopt);

}  // namespace murmo::platform::global_shortcuts
