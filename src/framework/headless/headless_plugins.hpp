#pragma once
// In-memory plugins for tests and the harness.

#include <chrono>
#include <map>
#include <mutex>
#include <optional>

#include "framework/plugins/layer_clipboard.hpp"
#include "framework/plugins/plugins.hpp"
#include "platform/clipboard/fake_clipboard.hpp"
#include "framework/tray.hpp"

namespace murmo::framework::headless {

class FakeDialogs : public DialogsPlugin {
public:
    PluginResult<std::optional<std::string>> save_file(const SaveDialogOptions& options) override;
    // The next answers of save_file (nullopt = the user cancels).
    void set_answer(PluginResult<std::optional<std::string>> answer);
    std::vector<SaveDialogOptions> requests() const;

private:
    mutable std::mutex mutex_;
    PluginResult<std::optional<std::string>> answer_ = std::optional<std::string>{};
    std::vector<SaveDialogOptions> requests_;
};

// Shortcuts kept in memory, with the same grammar and failure texts as the desktop's.
class FakeGlobalShortcuts : public GlobalShortcutsPlugin {
public:
    PluginResult<std::string> parse(const std::string& shortcut) const override;
    PluginResult<void> register_shortcut(const std::string& shortcut, Handler handler) override;
    PluginResult<void> unregister(const std::string& shortcut) override;
    PluginResult<void> unregister_all() override;
    bool is_registered(const std::string& shortcut) const override;
    PluginResult<void> suspend(std::chrono::milliseconds lease) override;
    PluginResult<void> resume() override;
    bool is_suspended() const override;
    // Simulates the user pressing or releasing a registered shortcut (any spelling of it);
    // false when nothing fired (not registered, or the shortcuts are suspended).
    bool trigger(const std::string& shortcut, ShortcutState state);
    // The descriptions of the registered shortcuts, in ascending order.
    std::vector<std::string> registered() const;
    // The next registration of this shortcut fails as if another application held it.
    void refuse(const std::string& shortcut);

private:
    mutable std::mutex mutex_;
    std::map<std::string, Handler> handlers_;  // by description
    std::vector<std::string> refused_;
    std::optional<std::chrono::steady_clock::time_point> suspended_until_;
};

class FakeStore : public KeyValueStorePlugin {};

// The clipboard plugin over an in-memory clipboard; tests reach the clipboard through layer().
class FakeClipboard : public LayerClipboardPlugin {
public:
    FakeClipboard() : FakeClipboard(std::make_shared<platform::clipboard::FakeClipboard>()) {}
    platform::clipboard::FakeClipboard& layer() const { return *fake_; }

private:
    explicit FakeClipboard(std::shared_ptr<platform::clipboard::FakeClipboard> fake)
        : LayerClipboardPlugin(fake), fake_(std::move(fake)) {}
    std::shared_ptr<platform::clipboard::FakeClipboard> fake_;
};

class FakeAutostart : public AutostartPlugin {
public:
    PluginResult<bool> is_enabled() override;
    PluginResult<void> enable() override;
    PluginResult<void> disable() override;

private:
    std::mutex mutex_;
    bool enabled_ = false;
};

class FakeTray : public Tray {
public:
    void set_menu(std::vector<MenuItem> items) override;
    void set_tooltip(const std::string& tooltip) override;
    void on_menu_event(std::function<void(const std::string& id)> handler) override;
    void on_icon_event(std::function<void(TrayClick click)> handler) override;

    std::vector<MenuItem> menu() const;
    std::string tooltip() const;
    void click_menu(const std::string& id);
    void click_icon(TrayClick click);

private:
    mutable std::mutex mutex_;
    std::vector<MenuItem> menu_;
    std::string tooltip_;
    std::function<void(const std::string&)> menu_handler_;
    std::function<void(TrayClick)> icon_handler_;
};

}  // namespace murmo::framework::headless
