#pragma once
// The framework's own commands for the pages ("plugin:app|…", "plugin:event|…",
// "plugin:window|…") on GTK windows. Window commands act on the window named by the
// argument `label`, or on the calling page's window without one; sizes and positions come
// in logical pixels and go back in physical ones.

namespace murmo::framework {
class App;
}

namespace murmo::framework::gtk {

class GtkBackend;

void register_framework_commands(App& app, GtkBackend& backend);

}  // namespace murmo::framework::gtk
