#pragma once
// A stand-in for the desktop's status bar: owns org.kde.StatusNotifierWatcher on the
// session bus and records the items that register, so a program's tray item can be found
// and its menu driven over D-Bus (com.canonical.dbusmenu) without a real panel.

#include <gio/gio.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace murmo::test::desktop_shell {

struct StatusItem {
    std::string bus_name;     // the unique name of the program that registered
    std::string object_path;  // its org.kde.StatusNotifierItem object
};

class FakeStatusNotifierWatcher {
public:
    // How long the bus may take to hand over the name on a loaded machine.
    static constexpr std::chrono::seconds kOwnershipLimit{120};

    // Starts serving on its own thread; returns once the name is owned, refused, or the
    // limit has passed.
    FakeStatusNotifierWatcher();
    ~FakeStatusNotifierWatcher();
    FakeStatusNotifierWatcher(const FakeStatusNotifierWatcher&) = delete;
    FakeStatusNotifierWatcher& operator=(const FakeStatusNotifierWatcher&) = delete;

    bool owns_name() const;
    // Answers the next `count` registrations with an error, as a status bar that is not
    // ready yet might; the items stay unregistered.
    void refuse_registrations(int count);
    // The first item registered by the given process, waiting for it up to the timeout.
    std::optional<StatusItem> wait_item_of(pid_t pid, std::chrono::seconds timeout);

private:
    void serve();
    static void on_method_call(GDBusConnection* connection, const gchar* sender, const gchar* object_path,
                               const gchar* interface_name, const gchar* method_name, GVariant* parameters,
                               GDBusMethodInvocation* invocation, gpointer self);
    static GVariant* on_get_property(GDBusConnection* connection, const gchar* sender, const gchar* object_path,
                                     const gchar* interface_name, const gchar* property_name, GError** error,
                                     gpointer self);

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<StatusItem> items_;
    int refusals_left_ = 0;
    std::optional<bool> owned_;
    GMainContext* context_ = nullptr;
    GMainLoop* loop_ = nullptr;
    std::thread thread_;
};

// --- The item's menu over com.canonical.dbusmenu ---------------------------------------
struct MenuEntry {
    int id = 0;
    std::string label;
};

// The object path of the item's exported menu (its "Menu" property).
std::optional<std::string> menu_path_of(const StatusItem& item);
// The top-level entries of the menu; separators have an empty label.
std::vector<MenuEntry> menu_entries(const StatusItem& item, const std::string& menu_path);
// Clicks an entry the way a panel does; true when the call went through.
bool click_menu_entry(const StatusItem& item, const std::string& menu_path, int id);
// The process behind a bus name, from the bus daemon.
std::optional<pid_t> pid_of_bus_name(const std::string& bus_name);

}  // namespace murmo::test::desktop_shell
