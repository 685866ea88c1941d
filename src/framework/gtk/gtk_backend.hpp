#pragma once
// The desktop backend: the GTK main loop on the main thread, GtkHostWindows sharing one
// WebKit web context (and one web process), the app:// scheme serving the embedded pages,
// and the framework's own commands for the pages.

#include <webkit2/webkit2.h>

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

#include "framework/backend.hpp"
#include "framework/gtk/assets.hpp"
#include "framework/gtk/dialogs.hpp"
#include "framework/gtk/glib_owner.hpp"
#include "framework/gtk/single_instance.hpp"
#include "framework/headless/headless_plugins.hpp"

namespace murmo::framework::gtk {

class GtkHostWindow;

struct GtkBackendOptions {
    AssetTable assets;
    // Website data (local storage) is kept under <data_dir>/webview.
    std::filesystem::path data_dir;
    // Opens an http(s) address in the user's browser; xdg-open by default.
    std::function<void(const std::string& url)> open_external;
    // Start at login for this executable; an in-memory stand-in when none is given.
    std::shared_ptr<AutostartPlugin> autostart;
    // The desktop's global shortcuts; an in-memory stand-in when none is given.
    std::shared_ptr<GlobalShortcutsPlugin> global_shortcuts;
    // The desktop's clipboard; the X11 one on DISPLAY when none is given.
    std::shared_ptr<ClipboardPlugin> clipboard;
    // Whether tray() makes a status-bar item (off for tests without a tray host).
    bool tray = true;
    // The guard of the one running instance; reopen requests arrive through it.
    std::optional<SingleInstance> instance;
};

class GtkBackend : public Backend {
public:
    explicit GtkBackend(GtkBackendOptions options);
    ~GtkBackend() override;

    int run(App& app, std::function<void()> on_ready) override;
    void exit(int code) override;
    WindowResult<std::shared_ptr<Window>> create_window(App& app, const WindowConfig& config) override;
    void deliver_event(const std::optional<std::string>& label, const std::string& event,
                       const Payload& payload) override;

    std::shared_ptr<DialogsPlugin> dialogs_plugin() override { return dialogs_; }
    std::shared_ptr<GlobalShortcutsPlugin> global_shortcuts_plugin() override { return shortcuts_; }
    std::shared_ptr<KeyValueStorePlugin> store_plugin() override { return store_; }
    std::shared_ptr<ClipboardPlugin> clipboard_plugin() override { return clipboard_; }
    std::shared_ptr<AutostartPlugin> autostart_plugin() override { return autostart_; }
    std::shared_ptr<Tray> tray(App& app, const std::string& icon_path) override;

    // For the windows (main thread).
    App& app() const { return *app_; }
    // The one web context of every page (made on first use).
    WebKitWebContext* shared_context();
    AssetTable assets() const { return options_.assets; }
    void open_external(const std::string& url) const;
    void window_destroyed(const std::string& label);

    // The host window of a label, if it is one of this backend's and still open.
    std::shared_ptr<GtkHostWindow> host_window(const std::string& label) const;

    // How often each embedded file has been served to the pages so far, by its path (main
    // thread).
    const std::map<std::string, unsigned, std::less<>>& served_files() const { return served_; }

private:
    WebKitWebContext* web_context();
    static void serve_asset(WebKitURISchemeRequest* request, gpointer backend);

    GtkBackendOptions options_;
    App* app_ = nullptr;
    GObjectOwner<WebKitWebContext> context_;
    // The first web view; every later one is related to it, so all pages share one web
    // process (a crash reloads them all).
    WebKitWebView* process_owner_ = nullptr;
    // At start the first window's page has the shared web process to itself; the others
    // load once it is up (its first call, or a time limit).
    void release_held_pages();
    bool holding_pages_ = true;
    std::vector<std::weak_ptr<GtkHostWindow>> held_pages_;
    unsigned hold_timer_ = 0;
    std::optional<int> exit_code_;
    std::map<std::string, unsigned, std::less<>> served_;

    mutable std::mutex windows_mutex_;
    std::map<std::string, std::weak_ptr<GtkHostWindow>> windows_;

    std::shared_ptr<DialogsPlugin> dialogs_ = std::make_shared<GtkDialogs>();
    std::shared_ptr<GlobalShortcutsPlugin> shortcuts_;
    // The store has no desktop implementation here yet and keeps its state in memory.
    std::shared_ptr<headless::FakeStore> store_ = std::make_shared<headless::FakeStore>();
    std::shared_ptr<ClipboardPlugin> clipboard_;
    std::shared_ptr<AutostartPlugin> autostart_;
    std::shared_ptr<Tray> tray_;
};

// Prepares the process for WebKitGTK on X11 before GTK starts: the X11 backend (windows are
// placed and kept above, which Wayland does not allow) and the DMABUF renderer off (much
// less memory and a faster first paint without a GPU). Values set by the user are kept.
void prepare_environment();

}  // namespace murmo::framework::gtk
