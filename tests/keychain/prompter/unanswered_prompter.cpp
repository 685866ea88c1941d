// A stand-in for the desktop's keyring prompter that never gets round to showing its
// prompts: gnome-keyring-daemon (which finds it through GNOME_KEYRING_TEST_PROMPTER) asks it
// to begin each prompt, and it never reports itself ready, as a prompter stuck behind a
// dialog nobody answers. It owns the bus name given as its argument and tells the test on
// standard output: "ready" once it owns the name, "prompt" for each prompt that now waits,
// and "stop" when one is taken back.

#include <gio/gio.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

constexpr const char* kPrompterPath = "/org/gnome/keyring/Prompter";
constexpr const char* kIntrospection = R"(
<node>
  <interface name="org.gnome.keyring.internal.Prompter">
    <method name="BeginPrompting"><arg name="callback" type="o" direction="in"/></method>
    <method name="PerformPrompt">
      <arg name="callback" type="o" direction="in"/>
      <arg name="type" type="s" direction="in"/>
      <arg name="properties" type="a{sv}" direction="in"/>
      <arg name="exchange" type="s" direction="in"/>
    </method>
    <method name="StopPrompting"><arg name="callback" type="o" direction="in"/></method>
  </interface>
</node>)";

void say(const std::string& line) {
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

void on_method_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method, GVariant*,
                    GDBusMethodInvocation* invocation, gpointer) {
    // The daemon waits for a "ready" call back before it sends the prompt itself; it never comes.
    if (g_strcmp0(method, "BeginPrompting") == 0) say("prompt");
    if (g_strcmp0(method, "StopPrompting") == 0) say("stop");
    g_dbus_method_invocation_return_value(invocation, nullptr);
}

const GDBusInterfaceVTable kVTable = {on_method_call, nullptr, nullptr, {}};

void on_bus_acquired(GDBusConnection* connection, const gchar*, gpointer data) {
    auto* info = static_cast<GDBusNodeInfo*>(data);
    GError* error = nullptr;
    if (g_dbus_connection_register_object(connection, kPrompterPath, info->interfaces[0], &kVTable, nullptr, nullptr,
                                          &error) == 0) {
        std::fprintf(stderr, "unanswered-prompter: %s\n", error->message);
        g_error_free(error);
        std::exit(1);
    }
}

void on_name_acquired(GDBusConnection*, const gchar*, gpointer) { say("ready"); }

void on_name_lost(GDBusConnection*, const gchar* name, gpointer) {
    std::fprintf(stderr, "unanswered-prompter: could not own %s on the session bus\n", name);
    std::exit(1);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: unanswered-prompter BUS-NAME\n");
        return 2;
    }
    GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
    g_bus_own_name(G_BUS_TYPE_SESSION, argv[1], G_BUS_NAME_OWNER_FLAGS_NONE, on_bus_acquired, on_name_acquired,
                   on_name_lost, info, nullptr);
    GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
    g_main_loop_run(loop);
    return 0;
}
