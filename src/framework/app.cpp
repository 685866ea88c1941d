/*
 * Joins the desktop backend, the pages and the command router: windows are kept by label, events
 * go to the in-process observers and then to the backend, and calls go to the router. The set-up
 * hook has to be stored before run(), because it is read once, when the backend reports its loop
 * ready. Windows and observers have a mutex each, and backend calls, hooks and observers run with
 * neither held, so they may call back into the application.
 */
#include "framework/app.hpp"

#include <cstdio>

#include "base/process_end.hpp"

namespace murmo::framework {

App::App(std::unique_ptr<Backend> backend, Context context)
    : backend_(std::move(backend)), context_(std::move(context)) {}

// Each cast is tried on its own, so one object can fill several slots, and a later plugin of the
// same kind takes the slot over. The name is recorded even when no cast matches.
void App::register_plugin(std::shared_ptr<Plugin> plugin) {
    plugins_.registration_order.emplace_back(plugin->name());
    if (auto dialogs = std::dynamic_pointer_cast<DialogsPlugin>(plugin)) plugins_.dialogs = dialogs;
    if (auto shortcuts = std::dynamic_pointer_cast<GlobalShortcutsPlugin>(plugin)) plugins_.global_shortcuts = shortcuts;
    if (auto store = std::dynamic_pointer_cast<KeyValueStorePlugin>(plugin)) plugins_.store = store;
    if (auto clipboard = std::dynamic_pointer_cast<ClipboardPlugin>(plugin)) plugins_.clipboard = clipboard;
    if (auto autostart = std::dynamic_pointer_cast<AutostartPlugin>(plugin)) plugins_.autostart = autostart;
}

void App::set_setup_hook(std::function<std::expected<void, std::string>(App&)> hook) { setup_hook_ = std::move(hook); }

void App::set_run_event_handler(RunEventHandler handler) { run_event_handler_ = std::move(handler); }

int App::run() {
    return backend_->run(*this, [this] {
        // A window that cannot be created is passed over, so the others and the set-up hook still
        // get their turn.
        for (const auto& config : context_.windows) {
            if (config.create) (void)create_window(config);
        }
        if (setup_hook_) {
            if (auto done = setup_hook_(*this); !done) {
                std::fprintf(stderr, "Failed to setup app: %s\n", done.error().c_str());
                base::end_process(1);
            }
        }
    });
}

// The handler has returned before the backend is asked to end, so its work on an exit request
// comes first.
void App::exit(int code) {
    handle_run_event(RunEvent{.kind = RunEventKind::ExitRequested, .exit_code = code});
    backend_->exit(code);
}

void App::handle_run_event(const RunEvent& event) {
    if (run_event_handler_) run_event_handler_(*this, event);
}

void App::emit(const std::string& event, const Payload& payload) {
    notify_observers(std::nullopt, event, payload);
    backend_->deliver_event(std::nullopt, event, payload);
}

void App::emit_to(const std::string& label, const std::string& event, const Payload& payload) {
    notify_observers(label, event, payload);
    backend_->deliver_event(label, event, payload);
}

void App::add_event_observer(EventObserver observer) {
    std::lock_guard lock(observers_mutex_);
    observers_.push_back(std::move(observer));
}

void App::notify_observers(const std::optional<std::string>& label, const std::string& event, const Payload& payload) {
    // The list is copied under the lock and called outside it, so an observer may emit or add
    // another observer without a deadlock. One added during the round hears only later events.
    std::vector<EventObserver> observers;
    {
        std::lock_guard lock(observers_mutex_);
        observers = observers_;
    }
    for (const auto& observer : observers) observer(label, event, payload);
}

void App::add_window_observer(WindowObserver observer) {
    std::lock_guard lock(observers_mutex_);
    window_observers_.push_back(std::move(observer));
}

void App::window_changed(const std::string& label, WindowChange change) {
    std::vector<WindowObserver> observers;
    {
        std::lock_guard lock(observers_mutex_);
        observers = window_observers_;
    }
    for (const auto& observer : observers) observer(label, change);
}

std::shared_ptr<Window> App::get_window(const std::string& label) const {
    std::lock_guard lock(windows_mutex_);
    auto found = windows_.find(label);
    return found == windows_.end() ? nullptr : found->second;
}

std::vector<std::shared_ptr<Window>> App::windows() const {
    std::lock_guard lock(windows_mutex_);
    std::vector<std::shared_ptr<Window>> all;
    for (const auto& [label, window] : windows_) all.push_back(window);
    return all;
}

// A label already in the table gives back its window and the new configuration is ignored. A
// failed creation leaves the table as it was.
WindowResult<std::shared_ptr<Window>> App::create_window(const WindowConfig& config) {
    if (auto existing = get_window(config.label)) return existing;
    auto created = backend_->create_window(*this, config);
    if (!created) return created;
    std::lock_guard lock(windows_mutex_);
    windows_.insert_or_assign(config.label, *created);
    return created;
}

void App::forget_window(const std::string& label) {
    std::lock_guard lock(windows_mutex_);
    windows_.erase(label);
}

// Works on the copy from windows(), so no lock is held during the queries. A query that fails
// counts as not visible.
bool App::has_visible_window() const {
    for (const auto& window : windows()) {
        if (auto visible = window->is_visible(); visible && *visible) return true;
    }
    return false;
}

void App::invoke(InvokeRequest request, Resolver resolve) { router_.invoke(*this, std::move(request), std::move(resolve)); }

}  // namespace murmo::framework
