#pragma once
// The workspace on X11 through the window manager's EWMH properties (_NET_ACTIVE_WINDOW,
// _NET_WM_PID, _NET_CLIENT_LIST_STACKING). Without a window manager that keeps them, the
// window with the input focus counts as active and activation raises and focuses.

#include <expected>

#include "platform/workspace/workspace.hpp"

namespace murmo::platform::workspace {

std::expected<std::shared_ptr<Workspace>, std::string> open_x11_workspace();

}  // namespace murmo::platform::workspace
