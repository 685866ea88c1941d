#pragma once

namespace murmo::framework {
class App;
}

namespace murmo::tray {

// Brings the main window back: un-minimise, show, focus, each failure ignored. Does
// nothing when there is no main window.
void focus_main_window(framework::App& app);

}  // namespace murmo::tray
