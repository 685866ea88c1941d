#pragma once
// The tray icon as a StatusNotifier item (AppIndicator): an icon file and a menu. A click
// on the icon opens the menu; the item reports no clicks of its own. Without a status bar
// the icon goes to the display's system tray, if it has one.

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "framework/tray.hpp"

typedef struct _AppIndicator AppIndicator;
typedef struct _GtkStatusIcon GtkStatusIcon;
typedef struct _GtkWidget GtkWidget;

namespace murmo::framework::gtk {

class IndicatorTray : public Tray {
public:
    // Main thread. Writes the icon to icon_path first when no file is there.
    IndicatorTray(const std::string& identifier, const std::string& icon_path);
    ~IndicatorTray() override;
    IndicatorTray(const IndicatorTray&) = delete;
    IndicatorTray& operator=(const IndicatorTray&) = delete;

    void set_menu(std::vector<MenuItem> items) override;
    void set_tooltip(const std::string& tooltip) override;
    void on_menu_event(std::function<void(const std::string& id)> handler) override;
    void on_icon_event(std::function<void(TrayClick click)> handler) override;

    // Test access: the texts of the menu as built, and choosing one of its items.
    std::vector<std::string> menu_texts() const;
    void activate(const std::string& id);

    // Without a status bar: the icon for the display's system tray, and its end (the
    // indicator library asks for both; main thread).
    GtkStatusIcon* make_status_icon();
    void drop_status_icon(GtkStatusIcon* icon);

private:
    // The item with its icon, title and menu; main thread.
    void make_indicator();
    void install_menu();
    void pop_up_menu();
    // Watches the session bus for a status bar once, and says in the log when there is none.
    void look_for_tray_host();
    void tray_host_known(bool status_bar_present);
    // With a status bar present, makes the item again while it has not registered there.
    void schedule_registration_check();
    void check_registration();

    std::string identifier_;
    std::string icon_file_;
    std::string icon_name_;
    std::string icon_folder_;
    std::string title_;
    AppIndicator* indicator_ = nullptr;
    GtkStatusIcon* status_icon_ = nullptr;
    unsigned host_watch_ = 0;
    unsigned registration_check_ = 0;
    int remakes_ = 0;
    bool registered_ = false;  // the status bar took the item
    GtkWidget* menu_ = nullptr;
    std::vector<MenuItem> items_;
    mutable std::mutex mutex_;
    std::function<void(const std::string&)> menu_handler_;
    std::function<void(TrayClick)> icon_handler_;
};

}  // namespace murmo::framework::gtk
