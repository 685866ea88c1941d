#pragma once
// The tray icon as the application sees it: a menu of items with identifiers and handlers
// for menu clicks and icon clicks.

#include <functional>
#include <string>
#include <vector>

namespace murmo::framework {

struct MenuItem {
    std::string id;
    std::string text;
    bool separator = false;
};

enum class TrayClick { LeftUp, LeftDown, Other };

class Tray {
public:
    virtual ~Tray() = default;
    virtual void set_menu(std::vector<MenuItem> items) = 0;
    virtual void set_tooltip(const std::string& tooltip) = 0;
    virtual void on_menu_event(std::function<void(const std::string& id)> handler) = 0;
    virtual void on_icon_event(std::function<void(TrayClick click)> handler) = 0;
};

}  // namespace murmo::framework
