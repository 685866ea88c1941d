#include "framework/gtk/dialogs.hpp"

#include <gtk/gtk.h>

#include "framework/gtk/glib_owner.hpp"
#include "base/logging.hpp"
#include "runtime/runtime.hpp"

namespace murmo::framework::gtk {

namespace {

constexpr const char* kTarget = "murmo_lib::framework::gtk::dialogs";

void add_filters(GtkFileChooser* chooser, const std::vector<FileFilter>& filters) {
    for (const auto& filter : filters) {
        GtkFileFilter* gtk_filter = gtk_file_filter_new();  // floating; the chooser takes it
        gtk_file_filter_set_name(gtk_filter, filter.name.c_str());
        for (const auto& extension : filter.extensions) {
            auto pattern = "*." + extension;
            gtk_file_filter_add_pattern(gtk_filter, pattern.c_str());
        }
        gtk_file_chooser_add_filter(chooser, gtk_filter);
    }
}

// The window the user asked from. Every window of the program is kept above the others, so
// a dialog without a parent could open behind them; one tied to its window stays on top.
GtkWindow* active_window() {
    GtkWindow* active = nullptr;
    GList* windows = gtk_window_list_toplevels();
    for (GList* entry = windows; entry; entry = entry->next) {
        auto* window = GTK_WINDOW(entry->data);
        if (gtk_window_is_active(window) && gtk_widget_get_visible(GTK_WIDGET(window))) active = window;
    }
    g_list_free(windows);
    return active;
}

PluginResult<std::optional<std::string>> run_save_dialog(const SaveDialogOptions& options) {
    GObjectOwner<GtkFileChooserNative> dialog(gtk_file_chooser_native_new(
        options.title.empty() ? nullptr : options.title.c_str(), active_window(), GTK_FILE_CHOOSER_ACTION_SAVE, nullptr,
        nullptr));
    auto* chooser = GTK_FILE_CHOOSER(dialog.get());
    // Replacing a file the user picked on purpose asks first, as every save dialog does.
    gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
    if (!options.default_name.empty()) gtk_file_chooser_set_current_name(chooser, options.default_name.c_str());
    add_filters(chooser, options.filters);

    gint response = gtk_native_dialog_run(GTK_NATIVE_DIALOG(dialog.get()));
    if (response != GTK_RESPONSE_ACCEPT) return std::optional<std::string>{};

    GObjectOwner<GFile> file(gtk_file_chooser_get_file(chooser));
    if (!file) return std::unexpected(std::string("no file was chosen"));
    GCharOwner path(g_file_get_path(file.get()));
    if (!path) {
        GCharOwner uri(g_file_get_uri(file.get()));
        murmo::log::warn(kTarget, "the chosen location is not a local file: {}", uri ? uri.get() : "?");
        return std::unexpected(std::string("the chosen location is not a local file"));
    }
    return std::optional<std::string>(path.get());
}

}  // namespace

PluginResult<std::optional<std::string>> GtkDialogs::save_file(const SaveDialogOptions& options) {
    return runtime::run_on_main_sync([&] { return run_save_dialog(options); });
}

}  // namespace murmo::framework::gtk
