/*
 * Looks up the window labelled main and restores it in three independent steps, so a step that
 * fails does not hold back the next.
 */
#include "tray/focus.hpp"

#include "framework/app.hpp"

namespace murmo::tray {

void focus_main_window(framework::App& app) {
    auto main = app.get_window("main");
    if (!main) return;
    (void)main->unminimize();
    (void)main->show();
    (void)main->set_focus();
}

}  // namespace murmo::tray
