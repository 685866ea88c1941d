#pragma once
// A backend without a display, for tests and the harness. Its event loop is a job queue on
// the thread that calls run(); windows are HeadlessWindow; events are collected.

#include <condition_variable>
#include <deque>
#include <map>
#include <functional>
#include <mutex>
#include <optional>

#include "framework/backend.hpp"
#include "framework/headless/headless_plugins.hpp"
#include "framework/headless/headless_window.hpp"

namespace murmo::framework::headless {

struct DeliveredEvent {
    std::optional<std::string> label;
    std::string event;
    Json payload;
    // Exactly what a page receives.
    std::string payload_text;
};

class HeadlessBackend : public Backend {
public:
    HeadlessBackend();

    int run(App& app, std::function<void()> on_ready) override;
    void exit(int code) override;
    WindowResult<std::shared_ptr<Window>> create_window(App& app, const WindowConfig& config) override;
    void deliver_event(const std::optional<std::string>& label, const std::string& event,
                       const Payload& payload) override;
    std::shared_ptr<DialogsPlugin> dialogs_plugin() override { return dialogs_; }
    std::shared_ptr<GlobalShortcutsPlugin> global_shortcuts_plugin() override {
        if (desktop_shortcuts_) return desktop_shortcuts_;
        return shortcuts_;
    }
    std::shared_ptr<KeyValueStorePlugin> store_plugin() override { return store_; }
    std::shared_ptr<ClipboardPlugin> clipboard_plugin() override {
        return desktop_clipboard_ ? desktop_clipboard_ : clipboard_;
    }
    std::shared_ptr<AutostartPlugin> autostart_plugin() override { return autostart_; }
    std::shared_ptr<Tray> tray(App& app, const std::string& icon_path) override;

    // Puts a real desktop facility in place of the in-memory shortcuts (before the
    // application registers its plugins).
    void use_global_shortcuts(std::shared_ptr<GlobalShortcutsPlugin> shortcuts) { desktop_shortcuts_ = std::move(shortcuts); }
    // The desktop's clipboard in place of the in-memory one (the harness on a display).
    void use_clipboard(std::shared_ptr<ClipboardPlugin> clipboard) { desktop_clipboard_ = std::move(clipboard); }

    // Queues a job on the loop's thread (what the main poster does).
    void post(std::function<void()> job);

    // Test access.
    std::vector<DeliveredEvent> events() const;
    std::shared_ptr<HeadlessWindow> window(const std::string& label) const;
    std::shared_ptr<FakeDialogs> fake_dialogs() const { return dialogs_; }
    std::shared_ptr<FakeGlobalShortcuts> fake_shortcuts() const { return shortcuts_; }
    std::shared_ptr<FakeClipboard> fake_clipboard() const { return clipboard_; }
    std::shared_ptr<FakeAutostart> fake_autostart() const { return autostart_; }
    std::shared_ptr<FakeTray> fake_tray() const { return tray_; }
    std::string tray_icon_path() const;

private:
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> jobs_;
    std::optional<int> exit_code_;
    std::vector<DeliveredEvent> events_;
    std::map<std::string, std::shared_ptr<HeadlessWindow>> windows_;
    std::shared_ptr<FakeDialogs> dialogs_ = std::make_shared<FakeDialogs>();
    std::shared_ptr<FakeGlobalShortcuts> shortcuts_ = std::make_shared<FakeGlobalShortcuts>();
    std::shared_ptr<GlobalShortcutsPlugin> desktop_shortcuts_;
    std::shared_ptr<FakeStore> store_ = std::make_shared<FakeStore>();
    std::shared_ptr<FakeClipboard> clipboard_ = std::make_shared<FakeClipboard>();
    std::shared_ptr<ClipboardPlugin> desktop_clipboard_;
    std::shared_ptr<FakeAutostart> autostart_ = std::make_shared<FakeAutostart>();
    std::shared_ptr<FakeTray> tray_;
    std::string tray_icon_path_;
};

}  // namespace murmo::framework::headless
