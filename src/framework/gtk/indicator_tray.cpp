#include "framework/gtk/indicator_tray.hpp"

#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>

#include <filesystem>

#include "framework/gtk/glib_owner.hpp"
#include "framework/gtk/window_icon.hpp"
#include "base/logging.hpp"
#include "runtime/runtime.hpp"

namespace murmo::framework::gtk {

namespace {

constexpr const char* kTarget = "murmo_lib::framework::gtk::tray";

void ensure_icon_file(const std::filesystem::path& path) {
    std::error_code error;
    if (std::filesystem::exists(path, error)) return;
    std::filesystem::create_directories(path.parent_path(), error);
    GObjectOwner<GdkPixbuf> icon(draw_icon(kTrayIconSize));
    GError* failure = nullptr;
    auto temporary = path.string() + ".tmp";
    if (!icon || !gdk_pixbuf_save(icon.get(), temporary.c_str(), "png", &failure, nullptr)) {
        murmo::log::warn(kTarget, "cannot write the tray icon {}: {}", path.string(),
                         failure ? failure->message : "no image");
        if (failure) g_error_free(failure);
        return;
    }
    std::filesystem::rename(temporary, path, error);
}

}  // namespace

IndicatorTray::IndicatorTray(const std::string& identifier, const std::string& icon_path) {
    std::filesystem::path icon(icon_path);
    ensure_icon_file(icon);
    // The item names its icon by theme folder and file name without extension.
    indicator_ = app_indicator_new(identifier.c_str(), icon.stem().c_str(), APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
    app_indicator_set_icon_theme_path(indicator_, icon.parent_path().c_str());
    app_indicator_set_icon_full(indicator_, icon.stem().c_str(), "murmo");
    app_indicator_set_status(indicator_, APP_INDICATOR_STATUS_ACTIVE);
    set_menu({});
}

IndicatorTray::~IndicatorTray() {
    if (!runtime::is_main_thread()) return;  // GTK objects end with the process then
    if (indicator_) g_object_unref(indicator_);
}

void IndicatorTray::set_menu(std::vector<MenuItem> items) {
    runtime::run_on_main_sync([&] {
        GtkWidget* menu = gtk_menu_new();
        for (const auto& item : items) {
            GtkWidget* widget =
                item.separator ? gtk_separator_menu_item_new() : gtk_menu_item_new_with_label(item.text.c_str());
            if (!item.separator) {
                g_object_set_data_full(G_OBJECT(widget), "murmo-id", g_strdup(item.id.c_str()), g_free);
                g_signal_connect(widget, "activate", G_CALLBACK(+[](GtkMenuItem* chosen, gpointer self) {
                                     auto* id = static_cast<const char*>(g_object_get_data(G_OBJECT(chosen), "murmo-id"));
                                     static_cast<IndicatorTray*>(self)->activate(id ? id : "");
                                 }),
                                 this);
            }
            gtk_menu_shell_append(GTK_MENU_SHELL(menu), widget);
        }
        gtk_widget_show_all(menu);
        app_indicator_set_menu(indicator_, GTK_MENU(menu));
        menu_ = menu;
        std::lock_guard lock(mutex_);
        items_ = std::move(items);
    });
}

void IndicatorTray::set_tooltip(const std::string& tooltip) {
    runtime::run_on_main_sync([&] { app_indicator_set_title(indicator_, tooltip.c_str()); });
}

void IndicatorTray::on_menu_event(std::function<void(const std::string& id)> handler) {
    std::lock_guard lock(mutex_);
    menu_handler_ = std::move(handler);
}

void IndicatorTray::on_icon_event(std::function<void(TrayClick click)> handler) {
    std::lock_guard lock(mutex_);
    icon_handler_ = std::move(handler);
}

std::vector<std::string> IndicatorTray::menu_texts() const {
    return runtime::run_on_main_sync([&] {
        std::vector<std::string> texts;
        GList* children = gtk_container_get_children(GTK_CONTAINER(menu_));
        for (GList* child = children; child; child = child->next) {
            const char* label = gtk_menu_item_get_label(GTK_MENU_ITEM(child->data));
            texts.emplace_back(label ? label : "");
        }
        g_list_free(children);
        return texts;
    });
}

void IndicatorTray::activate(const std::string& id) {
    std::function<void(const std::string&)> handler;
    {
        std::lock_guard lock(mutex_);
        handler = menu_handler_;
    }
    if (handler) handler(id);
}

}  // namespace murmo::framework::gtk
