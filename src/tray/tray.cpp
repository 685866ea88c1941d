/*
 * Connects the tray icon to the application's windows and its exit. setup_tray builds the menu and
 * registers two callbacks, which forward to on_menu_event and on_icon_event; the "show" entry and
 * a left click then share show_main. The menu ids are plain strings that tie the item list to the
 * comparisons in on_menu_event, so an id has to change in both places together.
 */
#include "tray/tray.hpp"

#include "tray/focus.hpp"

namespace murmo::tray {

namespace {

// The event goes out even when no main window was found, because focus_main_window reports nothing
// back.
void show_main(framework::App& app) {
    focus_main_window(app);
    app.emit("tray:show_window", nullptr);
}

}  // namespace

// An id that matches no branch does nothing. The settings window is only looked up, not created,
// so without one that entry has no effect either.
void on_menu_event(framework::App& app, const std::string& id) {
    if (id == "show") {
        show_main(app);
    } else if (id == "settings") {
        if (auto settings = app.get_window("settings")) {
            (void)settings->unminimize();
            (void)settings->show();
            (void)settings->set_focus();
        }
    } else if (id == "quit") {
        app.exit(0);
    }
}

void on_icon_event(framework::App& app, framework::TrayClick click) {
    if (click == framework::TrayClick::LeftUp) show_main(app);
}

std::expected<void, std::string> setup_tray(framework::App& app, const std::string& icon_path) {
    std::vector<framework::MenuItem> items{{"show", "Show"}, {"settings", "Settings"}, {"quit", "Quit"}};
    auto icon = app.backend().tray(app, icon_path);
    if (!icon) return {};
    icon->set_menu(std::move(items));
    // Both callbacks hold the application by reference, so it must outlive the icon's use of them.
    icon->on_icon_event([&app](framework::TrayClick click) { on_icon_event(app, click); });
    icon->on_menu_event([&app](const std::string& id) { on_menu_event(app, id); });
    return {};
}

}  // namespace murmo::tray
