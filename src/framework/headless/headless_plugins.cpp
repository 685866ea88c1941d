#include "framework/headless/headless_plugins.hpp"

namespace murmo::framework::headless {

PluginResult<std::optional<std::string>> FakeDialogs::save_file(const SaveDialogOptions& options) {
    std::lock_guard lock(mutex_);
    requests_.push_back(options);
    return answer_;
}

void FakeDialogs::set_answer(PluginResult<std::optional<std::string>> answer) {
    std::lock_guard lock(mutex_);
    answer_ = std::move(answer);
}

std::vector<SaveDialogOptions> FakeDialogs::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

PluginResult<void> FakeGlobalShortcuts::register_shortcut(const std::string& shortcut, Handler handler) {
    std::lock_guard lock(mutex_);
    if (handlers_.contains(shortcut)) return std::unexpected("shortcut already registered: " + shortcut);
    handlers_.emplace(shortcut, std::move(handler));
    return {};
}

PluginResult<void> FakeGlobalShortcuts::unregister(const std::string& shortcut) {
    std::lock_guard lock(mutex_);
    handlers_.erase(shortcut);
    return {};
}

PluginResult<void> FakeGlobalShortcuts::unregister_all() {
    std::lock_guard lock(mutex_);
    handlers_.clear();
    return {};
}

bool FakeGlobalShortcuts::is_registered(const std::string& shortcut) const {
    std::lock_guard lock(mutex_);
    return handlers_.contains(shortcut);
}

bool FakeGlobalShortcuts::trigger(const std::string& shortcut, ShortcutState state) {
    Handler handler;
    {
        std::lock_guard lock(mutex_);
        auto found = handlers_.find(shortcut);
        if (found == handlers_.end()) return false;
        handler = found->second;
    }
    handler(shortcut, state);
    return true;
}

std::vector<std::string> FakeGlobalShortcuts::registered() const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> names;
    for (const auto& [name, handler] : handlers_) names.push_back(name);
    return names;
}

PluginResult<bool> FakeAutostart::is_enabled() {
    std::lock_guard lock(mutex_);
    return enabled_;
}

PluginResult<void> FakeAutostart::enable() {
    std::lock_guard lock(mutex_);
    enabled_ = true;
    return {};
}

PluginResult<void> FakeAutostart::disable() {
    std::lock_guard lock(mutex_);
    enabled_ = false;
    return {};
}

void FakeTray::set_menu(std::vector<MenuItem> items) {
    std::lock_guard lock(mutex_);
    menu_ = std::move(items);
}

void FakeTray::set_tooltip(const std::string& tooltip) {
    std::lock_guard lock(mutex_);
    tooltip_ = tooltip;
}

void FakeTray::on_menu_event(std::function<void(const std::string&)> handler) {
    std::lock_guard lock(mutex_);
    menu_handler_ = std::move(handler);
}

void FakeTray::on_icon_event(std::function<void(TrayClick)> handler) {
    std::lock_guard lock(mutex_);
    icon_handler_ = std::move(handler);
}

std::vector<MenuItem> FakeTray::menu() const {
    std::lock_guard lock(mutex_);
    return menu_;
}

std::string FakeTray::tooltip() const {
    std::lock_guard lock(mutex_);
    return tooltip_;
}

void FakeTray::click_menu(const std::string& id) {
    std::function<void(const std::string&)> handler;
    {
        std::lock_guard lock(mutex_);
        handler = menu_handler_;
    }
    if (handler) handler(id);
}

void FakeTray::click_icon(TrayClick click) {
    std::function<void(TrayClick)> handler;
    {
        std::lock_guard lock(mutex_);
        handler = icon_handler_;
    }
    if (handler) handler(click);
}

}  // namespace murmo::framework::headless
