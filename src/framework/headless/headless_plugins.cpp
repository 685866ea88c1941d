/*
 * Stands in for the desktop's dialogs, shortcuts, autostart and tray with plain fields, each
 * object guarded by its own mutex. The program drives the plugin side, while a test scripts
 * answers and plays the user through calls such as trigger() and click_menu(). Shortcuts are keyed
 * by the description that the accelerator parser gives, so different spellings of one shortcut
 * meet in one entry. Handlers are copied under the lock and called after it is released, so they
 * may call back into the same object.
 */
#include "framework/headless/headless_plugins.hpp"

#include <algorithm>

#include "platform/global_shortcuts/accelerator.hpp"

namespace murmo::framework::headless {

PluginResult<std::optional<std::string>> FakeDialogs::save_file(const SaveDialogOptions& options) {
    std::lock_guard lock(mutex_);
    // The request is logged whatever the answer is, and the answer is not used up: it serves every
    // call until set_answer() replaces it.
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

PluginResult<std::string> FakeGlobalShortcuts::parse(const std::string& shortcut) const {
    auto accelerator = platform::global_shortcuts::parse_accelerator(shortcut);
    if (!accelerator) return std::unexpected(accelerator.error());
    return accelerator->description();
}

// Checks in a fixed order: the grammar, then a duplicate, then a scripted refusal. A duplicate
// therefore fails without using up a refusal that is waiting for the same shortcut.
PluginResult<void> FakeGlobalShortcuts::register_shortcut(const std::string& shortcut, Handler handler) {
    auto accelerator = platform::global_shortcuts::parse_accelerator(shortcut);
    if (!accelerator) return std::unexpected(accelerator.error());
    auto description = accelerator->description();
    std::lock_guard lock(mutex_);
    if (handlers_.contains(description)) {
        return std::unexpected(platform::global_shortcuts::already_registered_text(*accelerator));
    }
    if (auto refused = std::find(refused_.begin(), refused_.end(), description); refused != refused_.end()) {
        // One entry is used up by each failure, so two refuse() calls make two registrations fail
        // and the third succeed.
        refused_.erase(refused);
        return std::unexpected(std::string(platform::global_shortcuts::kAlreadyGrabbedText));
    }
    handlers_.emplace(description, std::move(handler));
    return {};
}

// Removing a shortcut that parses but was not registered succeeds; only a text that does not parse
// is an error.
PluginResult<void> FakeGlobalShortcuts::unregister(const std::string& shortcut) {
    auto description = parse(shortcut);
    if (!description) return std::unexpected(description.error());
    std::lock_guard lock(mutex_);
    handlers_.erase(*description);
    return {};
}

// Drops the handlers only; a running suspension and waiting refusals stay in force.
PluginResult<void> FakeGlobalShortcuts::unregister_all() {
    std::lock_guard lock(mutex_);
    handlers_.clear();
    return {};
}

bool FakeGlobalShortcuts::is_registered(const std::string& shortcut) const {
    auto description = parse(shortcut);
    std::lock_guard lock(mutex_);
    return description && handlers_.contains(*description);
}

PluginResult<void> FakeGlobalShortcuts::suspend(std::chrono::milliseconds lease) {
    std::lock_guard lock(mutex_);
    // The new deadline replaces the old one, even when it is earlier: suspend(5000ms) and then at
    // once suspend(100ms) ends after about 100 ms.
    suspended_until_ = std::chrono::steady_clock::now() + lease;
    return {};
}

PluginResult<void> FakeGlobalShortcuts::resume() {
    std::lock_guard lock(mutex_);
    suspended_until_.reset();
    return {};
}

bool FakeGlobalShortcuts::is_suspended() const {
    std::lock_guard lock(mutex_);
    // The lease runs out by the clock, without resume(); the stale deadline may stay stored and no
    // longer counts.
    return suspended_until_ && std::chrono::steady_clock::now() < *suspended_until_;
}

bool FakeGlobalShortcuts::trigger(const std::string& shortcut, ShortcutState state) {
    auto description = parse(shortcut);
    // This must come before the lock below, because is_suspended() takes the same mutex itself.
    if (!description || is_suspended()) return false;
    Handler handler;
    {
        std::lock_guard lock(mutex_);
        auto found = handlers_.find(*description);
        if (found == handlers_.end()) return false;
        handler = found->second;
    }
    // The handler gets the parser's description, not the spelling passed in, and runs unlocked so
    // that it can register or unregister shortcuts.
    handler(*description, state);
    return true;
}

std::vector<std::string> FakeGlobalShortcuts::registered() const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> names;
    for (const auto& [name, handler] : handlers_) names.push_back(name);
    return names;
}

void FakeGlobalShortcuts::refuse(const std::string& shortcut) {
    auto description = parse(shortcut);
    std::lock_guard lock(mutex_);
    // Stored in the form register_shortcut() compares with; a text that does not parse is kept as
    // it was given.
    refused_.push_back(description ? *description : shortcut);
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

// The id is not looked up in the menu, so one that no item carries still reaches the handler.
// Without a handler the click does nothing.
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
    // Called on the clicking thread with the lock released, so the handler may set the menu or
    // tooltip.
    if (handler) handler(click);
}

}  // namespace murmo::framework::headless
