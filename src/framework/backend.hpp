#pragma once
// What a desktop backend provides to the application: the event loop on the main thread,
// windows, event delivery to the pages, plugins and the tray.

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "framework/json.hpp"
#include "framework/plugins/plugins.hpp"
#include "framework/run_event.hpp"
#include "framework/tray.hpp"
#include "framework/window.hpp"
#include "framework/window_config.hpp"

namespace murmo::framework {

class App;

class Backend {
public:
    virtual ~Backend() = default;

    // Runs the event loop on the calling thread until exit; calls on_ready once on that
    // thread when the loop is up. Returns the exit code.
    virtual int run(App& app, std::function<void()> on_ready) = 0;
    // Asks the loop to end with the code (from any thread).
    virtual void exit(int code) = 0;

    virtual WindowResult<std::shared_ptr<Window>> create_window(App& app, const WindowConfig& config) = 0;

    // Delivers an event to one window's page, or every page when label is empty.
    virtual void deliver_event(const std::optional<std::string>& label, const std::string& event,
                               const Payload& payload) = 0;

    virtual std::shared_ptr<DialogsPlugin> dialogs_plugin() = 0;
    virtual std::shared_ptr<GlobalShortcutsPlugin> global_shortcuts_plugin() = 0;
    virtual std::shared_ptr<KeyValueStorePlugin> store_plugin() = 0;
    virtual std::shared_ptr<ClipboardPlugin> clipboard_plugin() = 0;
    virtual std::shared_ptr<AutostartPlugin> autostart_plugin() = 0;

    // The tray icon, created on first call; nullptr when the desktop has no tray.
    virtual std::shared_ptr<Tray> tray(App& app, const std::string& icon_path) = 0;
};

}  // namespace murmo::framework
