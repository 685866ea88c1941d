#pragma once
// The application object every command receives: windows by label, events to the pages,
// published state, plugins, the tray and exit.

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string_view>
#include <string>
#include <vector>

#include "framework/backend.hpp"
#include "framework/json.hpp"
#include "framework/plugins/plugins.hpp"
#include "framework/router.hpp"
#include "framework/run_event.hpp"
#include "framework/state_registry.hpp"
#include "framework/window.hpp"
#include "framework/window_config.hpp"

namespace murmo::framework {

struct AppIdentity {
    std::string identifier;
    std::string product_name;
    std::string version;
};

// Which framework commands ("plugin:<plugin>|<command>") the pages of which windows may
// call. Every allowed command is open to the same windows, and only to pages served from the
// application's own assets.
struct AccessTable {
    std::vector<std::string> window_labels;
    std::set<std::string, std::less<>> commands;

    bool allows(std::string_view window_label, std::string_view command) const {
        if (!commands.contains(command)) return false;
        for (const auto& label : window_labels) {
            if (label == window_label) return true;
        }
        return false;
    }
};

// What the build produces about the application: identity, window table and access table.
struct Context {
    AppIdentity identity;
    std::vector<WindowConfig> windows;
    AccessTable access;
    // Events that mean something only at the moment they happen (a key going down): a page
    // that has nothing listening to them yet drops them instead of handing them to a
    // listener that comes later. Names are matched by these prefixes.
    std::vector<std::string> momentary_event_prefixes;
};

using EventObserver = std::function<void(const std::optional<std::string>& label, const std::string& event,
                                         const Payload& payload)>;
using WindowObserver = std::function<void(const std::string& label, WindowChange change)>;

class App {
public:
    App(std::unique_ptr<Backend> backend, Context context);
    App(const App&) = delete;
    App& operator=(const App&) = delete;

    const Context& context() const { return context_; }
    const AppIdentity& identity() const { return context_.identity; }

    CommandRouter& router() { return router_; }
    StateRegistry& states() { return states_; }
    Plugins& plugins() { return plugins_; }
    Backend& backend() { return *backend_; }

    void register_plugin(std::shared_ptr<Plugin> plugin);
    void set_setup_hook(std::function<std::expected<void, std::string>(App&)> hook);
    void set_run_event_handler(RunEventHandler handler);

    // Runs the event loop; on ready, creates the windows marked for start, then the set-up
    // hook. Returns the exit code.
    int run();
    void exit(int code);
    // Delivered by the backend on the main thread.
    void handle_run_event(const RunEvent& event);

    void emit(const std::string& event, const Payload& payload);
    void emit_to(const std::string& label, const std::string& event, const Payload& payload);
    void add_event_observer(EventObserver observer);
    // Told of every window change the backend reports, on the main thread.
    void add_window_observer(WindowObserver observer);
    void window_changed(const std::string& label, WindowChange change);

    std::shared_ptr<Window> get_window(const std::string& label) const;
    std::vector<std::shared_ptr<Window>> windows() const;
    WindowResult<std::shared_ptr<Window>> create_window(const WindowConfig& config);
    void forget_window(const std::string& label);
    bool has_visible_window() const;

    // Every invocation from a page or the harness enters here, on the main thread.
    void invoke(InvokeRequest request, Resolver resolve);

private:
    void notify_observers(const std::optional<std::string>& label, const std::string& event, const Payload& payload);

    std::unique_ptr<Backend> backend_;
    Context context_;
    CommandRouter router_;
    StateRegistry states_;
    Plugins plugins_;
    std::function<std::expected<void, std::string>(App&)> setup_hook_;
    RunEventHandler run_event_handler_;

    mutable std::mutex windows_mutex_;
    std::map<std::string, std::shared_ptr<Window>, std::less<>> windows_;

    std::mutex observers_mutex_;
    std::vector<EventObserver> observers_;
    std::vector<WindowObserver> window_observers_;
};

}  // namespace murmo::framework
