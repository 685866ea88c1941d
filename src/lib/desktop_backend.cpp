// The backend the real program runs on: GTK windows on X11, one instance per data folder.
#include <cstdio>

#include "framework/gtk/gtk_backend.hpp"
#include "framework/plugins/xdg_autostart.hpp"
#include "lib/context.hpp"
#include "lib/desktop_layers.hpp"
#include "base/paths.hpp"
#include "base/process_end.hpp"
#include "lib/run.hpp"
#include "platform/global_shortcuts/x11_global_shortcuts.hpp"

namespace murmo::lib {

std::unique_ptr<framework::Backend> make_desktop_backend() {
    namespace gtk = framework::gtk;
    auto data_dir = base::app_data_dir().value_or(std::filesystem::path("/tmp") / kIdentifier);
    auto instance = gtk::SingleInstance::acquire(data_dir);
    if (!instance) {
        // Another launch owns this data folder: it brings its windows back and this one
        // ends before touching anything.
        if (gtk::SingleInstance::request_reopen(data_dir)) base::end_process(0);
        std::fprintf(stderr, "murmo is already running but did not answer\n");
        base::end_process(1);
    }
    gtk::prepare_environment();
    gtk::GtkBackendOptions options;
    options.clipboard = install_desktop_layers(AccessibilityThread::Main).clipboard;
    options.assets = assets::app_pages();
    options.data_dir = data_dir;
    options.instance = std::move(instance);
    options.global_shortcuts = platform::global_shortcuts::make_x11_global_shortcuts();
    if (auto executable = framework::current_executable()) {
        options.autostart = std::make_shared<framework::XdgAutostart>(kIdentifier, kProductName, *executable);
    }
    return std::make_unique<gtk::GtkBackend>(std::move(options));
}

}  // namespace murmo::lib
