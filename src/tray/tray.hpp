#pragma once
// The tray icon's menu and handlers: bring back the main window, open the settings, quit.

#include <expected>
#include <string>

#include "framework/app.hpp"
#include "framework/tray.hpp"

namespace murmo::tray {

// Attaches the menu and handlers to the application's tray icon. Without a tray the
// application simply runs without one.
std::expected<void, std::string> setup_tray(framework::App& app, const std::string& icon_path);

void on_menu_event(framework::App& app, const std::string& id);
void on_icon_event(framework::App& app, framework::TrayClick click);

}  // namespace murmo::tray
