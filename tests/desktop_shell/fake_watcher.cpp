/*
 * Plays the status bar's side of tray registration on the session bus, and offers client calls
 * that read and click a registered item's menu. A dedicated thread runs a GLib main loop that
 * answers incoming calls, while the test thread waits on a condition variable for the results. The
 * name state, the recorded items and the refusal count pass between the two under one mutex. The
 * free functions at the end are blocking D-Bus calls that share the process's single bus
 * connection; they turn a failed call into an empty result instead of reporting an error.
 */
#include "fake_watcher.hpp"

#include <memory>

namespace murmo::test::desktop_shell {

namespace {

constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";
constexpr const char* kWatcherPath = "/StatusNotifierWatcher";
constexpr const char* kWatcherXml = R"(<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg name="service" type="s" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
    <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
    <signal name="StatusNotifierItemUnregistered"><arg type="s"/></signal>
    <signal name="StatusNotifierHostRegistered"/>
  </interface>
</node>)";
// Long enough for a loaded machine; a healthy session answers in milliseconds.
constexpr int kCallTimeoutMs = 30000;

struct VariantUnref {
    void operator()(GVariant* value) const {
        if (value) g_variant_unref(value);
    }
};
using VariantOwner = std::unique_ptr<GVariant, VariantUnref>;

// The static is initialised once even when the serving thread and a test thread arrive together. A
// failed connection is remembered as null too, so later calls don't try again.
GDBusConnection* session_bus() {
    // The process-wide connection; GLib keeps it for the life of the process.
    static GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    return bus;
}

// Blocks for one method call and returns the reply, or null when there is no bus, the call fails
// or times out, or the reply doesn't have the type in `reply_type`. A null `reply_type` accepts a
// reply of any shape. Callers build `parameters` inline as a floating variant, which the GDBus
// call consumes, so they don't unref it.
VariantOwner call(const std::string& bus_name, const std::string& path, const char* interface, const char* method,
                  GVariant* parameters, const char* reply_type) {
    if (!session_bus()) return nullptr;
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(session_bus(), bus_name.c_str(), path.c_str(), interface, method,
                                                  parameters, reply_type ? G_VARIANT_TYPE(reply_type) : nullptr,
                                                  G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr, &error);
    // The reason for a failure is dropped here; callers see only the null reply.
    if (error) g_error_free(error);
    return VariantOwner(reply);
}

}  // namespace

FakeStatusNotifierWatcher::FakeStatusNotifierWatcher() {
    context_ = g_main_context_new();
    loop_ = g_main_loop_new(context_, FALSE);
    thread_ = std::thread([this] { serve(); });
    std::unique_lock lock(mutex_);
    // An empty `owned_` means the bus has not decided yet, so either answer, true or false, ends
    // the wait. After the limit it is still empty, and owns_name() then reports false.
    changed_.wait_for(lock, kOwnershipLimit, [&] { return owned_.has_value(); });
}

FakeStatusNotifierWatcher::~FakeStatusNotifierWatcher() {
    // The loop is running on the serving thread, so the quit is handed to its context to be run
    // there. The thread must be joined before the unrefs, because serve() still iterates the
    // context after the loop has stopped.
    g_main_context_invoke(context_, +[](gpointer loop) -> gboolean {
        g_main_loop_quit(static_cast<GMainLoop*>(loop));
        return G_SOURCE_REMOVE;
    }, loop_);
    if (thread_.joinable()) thread_.join();
    g_main_loop_unref(loop_);
    g_main_context_unref(context_);
}

bool FakeStatusNotifierWatcher::owns_name() const {
    std::lock_guard lock(mutex_);
    return owned_.value_or(false);
}

void FakeStatusNotifierWatcher::refuse_registrations(int count) {
    std::lock_guard lock(mutex_);
    // Replaces whatever is left of an earlier count; it does not add to it.
    refusals_left_ = count;
}

// Body of the serving thread: exports the object, asks for the name, runs the loop until the
// destructor quits it, then undoes both steps. Whatever the outcome, `owned_` is set or the
// constructor's limit runs out, so construction ends either way.
void FakeStatusNotifierWatcher::serve() {
    // Calls and name events are delivered to the context that is current when they are set up.
    g_main_context_push_thread_default(context_);
    GDBusConnection* bus = session_bus();
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kWatcherXml, nullptr);
    static const GDBusInterfaceVTable vtable = {&FakeStatusNotifierWatcher::on_method_call,
                                                &FakeStatusNotifierWatcher::on_get_property, nullptr, {}};
    guint registration = 0;
    guint ownership = 0;
    if (bus && node) {
        // The object is exported before the name is requested, so a client that sees the name
        // appear finds an object that already answers.
        registration = g_dbus_connection_register_object(bus, kWatcherPath, node->interfaces[0], &vtable, this,
                                                         nullptr, nullptr);
        // Without queueing, a name that is already taken leads straight to the name-lost callback,
        // which sets `owned_` to false instead of leaving the constructor waiting for the other
        // owner to go. The same callback runs if the name is lost later, so owns_name() follows
        // the current state.
        ownership = g_bus_own_name_on_connection(
            bus, kWatcherName, G_BUS_NAME_OWNER_FLAGS_DO_NOT_QUEUE,
            +[](GDBusConnection*, const gchar*, gpointer self) {
                auto* watcher = static_cast<FakeStatusNotifierWatcher*>(self);
                std::lock_guard lock(watcher->mutex_);
                watcher->owned_ = true;
                watcher->changed_.notify_all();
            },
            +[](GDBusConnection*, const gchar*, gpointer self) {
                auto* watcher = static_cast<FakeStatusNotifierWatcher*>(self);
                std::lock_guard lock(watcher->mutex_);
                watcher->owned_ = false;
                watcher->changed_.notify_all();
            },
            this, nullptr);
    } else {
        // With no bus or no parsed interface, no name callback will ever come, so the refusal is
        // recorded here to release the constructor at once.
        std::lock_guard lock(mutex_);
        owned_ = false;
        changed_.notify_all();
    }
    g_main_loop_run(loop_);
    // Zero marks a step that was not taken or did not succeed, so only what was really set up is
    // undone.
    if (ownership) g_bus_unown_name(ownership);
    if (registration) g_dbus_connection_unregister_object(bus, registration);
    if (node) g_dbus_node_info_unref(node);
    // Let the unown and unregister calls finish in this context before it goes.
    while (g_main_context_iteration(context_, FALSE)) {
    }
    g_main_context_pop_thread_default(context_);
}

// Runs on the serving thread. Each path answers the invocation exactly once: the refusal returns
// early with an error, and everything else reaches the empty reply at the end. A host registration
// is acknowledged without being recorded.
void FakeStatusNotifierWatcher::on_method_call(GDBusConnection* connection, const gchar* sender, const gchar*,
                                               const gchar*, const gchar* method_name, GVariant* parameters,
                                               GDBusMethodInvocation* invocation, gpointer self) {
    auto* watcher = static_cast<FakeStatusNotifierWatcher*>(self);
    if (std::string_view(method_name) == "RegisterStatusNotifierItem") {
        {
            std::lock_guard lock(watcher->mutex_);
            // After refuse_registrations(1), the first registration takes the count from 1 to 0
            // and fails, and the second is accepted. A refused item is neither stored nor
            // announced.
            if (watcher->refusals_left_ > 0) {
                --watcher->refusals_left_;
                g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.Failed",
                                                           "not taking items yet");
                return;
            }
        }
        const gchar* service = nullptr;
        // The `&` format borrows the string from `parameters`, so it is not freed here.
        g_variant_get(parameters, "(&s)", &service);
        // Items name themselves either by object path (on the caller's connection) or by
        // bus name (at the standard path).
        StatusItem item = service[0] == '/' ? StatusItem{sender, service} : StatusItem{service, "/StatusNotifierItem"};
        {
            std::lock_guard lock(watcher->mutex_);
            // The waiter in wait_item_of() is woken by this change; the lock is released before
            // the signal is sent.
            watcher->items_.push_back(item);
            watcher->changed_.notify_all();
        }
        // The two parts are joined without a separator: ":1.7" with "/StatusNotifierItem" is
        // announced as ":1.7/StatusNotifierItem". The property getter lists items in the same
        // form.
        auto announced = item.bus_name + item.object_path;
        g_dbus_connection_emit_signal(connection, nullptr, kWatcherPath, kWatcherName, "StatusNotifierItemRegistered",
                                      g_variant_new("(s)", announced.c_str()), nullptr);
    }
    g_dbus_method_invocation_return_value(invocation, nullptr);
}

GVariant* FakeStatusNotifierWatcher::on_get_property(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                                                     const gchar* property_name, GError**, gpointer self) {
    auto* watcher = static_cast<FakeStatusNotifierWatcher*>(self);
    std::string_view name(property_name);
    // A host is always reported as present, even when none has registered.
    if (name == "IsStatusNotifierHostRegistered") return g_variant_new_boolean(TRUE);
    if (name == "ProtocolVersion") return g_variant_new_int32(0);
    // Of the properties declared in the XML, only the item list is left at this point.
    GVariantBuilder builder;
    g_variant_builder_init(&builder, G_VARIANT_TYPE("as"));
    std::lock_guard lock(watcher->mutex_);
    for (const auto& item : watcher->items_) {
        g_variant_builder_add(&builder, "s", (item.bus_name + item.object_path).c_str());
    }
    return g_variant_builder_end(&builder);
}

// Looks at each recorded item once, in order of registration, and asks the bus which process owns
// its name. An item whose owner has already gone yields no pid and is passed over. The timeout
// limits the waiting for new items, not the bus queries themselves, which have their own limit.
std::optional<StatusItem> FakeStatusNotifierWatcher::wait_item_of(pid_t pid, std::chrono::seconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    std::size_t checked = 0;
    std::unique_lock lock(mutex_);
    while (true) {
        for (; checked < items_.size(); ++checked) {
            // The item is copied because the lock is dropped during the blocking query, and a
            // registration arriving meanwhile may reallocate the vector. Dropping the lock also
            // lets the serving thread go on answering calls.
            auto item = items_[checked];
            lock.unlock();
            auto owner = pid_of_bus_name(item.bus_name);
            lock.lock();
            if (owner == pid) return item;
        }
        // The predicate compares sizes, so an item added while the lock was released is noticed
        // without a new notification. With two items checked, it wakes once a third exists.
        if (!changed_.wait_until(lock, deadline, [&] { return items_.size() > checked; })) return std::nullopt;
    }
}

std::optional<std::string> menu_path_of(const StatusItem& item) {
    auto reply = call(item.bus_name, item.object_path, "org.freedesktop.DBus.Properties", "Get",
                      g_variant_new("(ss)", "org.kde.StatusNotifierItem", "Menu"), "(v)");
    if (!reply) return std::nullopt;
    GVariant* boxed = nullptr;
    g_variant_get(reply.get(), "(v)", &boxed);
    // Unpacking "v" hands out a new reference to the inner value, which this owner releases.
    VariantOwner value(boxed);
    // A property of another type counts as having no menu.
    if (!g_variant_is_of_type(value.get(), G_VARIANT_TYPE_OBJECT_PATH)) return std::nullopt;
    return std::string(g_variant_get_string(value.get(), nullptr));
}

// An empty result can mean a failed call as well as a menu without entries, so a caller waiting
// for the menu to appear can simply ask again.
std::vector<MenuEntry> menu_entries(const StatusItem& item, const std::string& menu_path) {
    const gchar* properties[] = {"label", nullptr};
    auto reply = call(item.bus_name, menu_path, "com.canonical.dbusmenu", "GetLayout",
                      g_variant_new("(ii^as)", 0, -1, properties), "(u(ia{sv}av))");
    std::vector<MenuEntry> entries;
    if (!reply) return entries;
    // Child 1 of the reply is the root node, after the leading number; child 2 of that node is the
    // array of its children.
    VariantOwner layout(g_variant_get_child_value(reply.get(), 1));
    VariantOwner children(g_variant_get_child_value(layout.get(), 2));
    for (gsize index = 0; index < g_variant_n_children(children.get()); ++index) {
        VariantOwner boxed(g_variant_get_child_value(children.get(), index));
        // Each child arrives wrapped in a variant, and inside is a node of the same (id,
        // properties, children) shape. Deeper levels are not followed.
        VariantOwner child(g_variant_get_variant(boxed.get()));
        MenuEntry entry;
        GVariant* child_properties = nullptr;
        g_variant_get_child(child.get(), 0, "i", &entry.id);
        child_properties = g_variant_get_child_value(child.get(), 1);
        VariantOwner owned_properties(child_properties);
        const gchar* label = nullptr;
        // The label is borrowed from the dictionary and copied into the entry while
        // `owned_properties` still holds it. Without a label the entry keeps its empty string.
        if (g_variant_lookup(child_properties, "label", "&s", &label)) entry.label = label;
        entries.push_back(std::move(entry));
    }
    return entries;
}

bool click_menu_entry(const StatusItem& item, const std::string& menu_path, int id) {
    auto reply = call(item.bus_name, menu_path, "com.canonical.dbusmenu", "Event",
                      g_variant_new("(isvu)", id, "clicked", g_variant_new_string(""), 0u), nullptr);
    // Any reply counts as success, which shows that the call was answered, not that the click had
    // its effect.
    return reply != nullptr;
}

// Yields nullopt when the daemon answers with an error, as it does for a name without an owner;
// that makes it usable as a check that a program has left the bus.
std::optional<pid_t> pid_of_bus_name(const std::string& bus_name) {
    auto reply = call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                      "GetConnectionUnixProcessID", g_variant_new("(s)", bus_name.c_str()), "(u)");
    if (!reply) return std::nullopt;
    guint32 pid = 0;
    g_variant_get(reply.get(), "(u)", &pid);
    return static_cast<pid_t>(pid);
}

}  // namespace murmo::test::desktop_shell
