#include "framework/gtk/indicator_tray.hpp"

#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>

#include <filesystem>
#include <utility>

#include "framework/gtk/glib_owner.hpp"
#include "framework/gtk/window_icon.hpp"
#include "base/logging.hpp"
#include "runtime/runtime.hpp"

namespace murmo::framework::gtk {

namespace {

constexpr const char* kTarget = "murmo_lib::framework::gtk::tray";
// The status bar's service: the item registers there, and the bar shows it.
constexpr const char* kStatusNotifierWatcher = "org.kde.StatusNotifierWatcher";
// A registration takes milliseconds; a loaded machine may need seconds.
constexpr unsigned kRegistrationPatience = 10;
constexpr int kMaxRemakes = 3;

// Without a status bar the item falls back to an icon in the display's system tray, if the
// display has one (someone owns the tray selection of its screen).
bool display_has_system_tray() {
    GdkDisplay* display = gdk_display_get_default();
    if (display == nullptr || !GDK_IS_X11_DISPLAY(display)) return false;
    auto selection_name =
        fmt::format("_NET_SYSTEM_TRAY_S{}", gdk_x11_screen_get_screen_number(gdk_display_get_default_screen(display)));
    Atom selection = gdk_x11_get_xatom_by_name_for_display(display, selection_name.c_str());
    return XGetSelectionOwner(GDK_DISPLAY_XDISPLAY(display), selection) != None;
}

// The indicator library's own icon for a system tray is renamed right after it is made,
// which makes GTK build its tray window a second time and trip over its own bookkeeping
// (Gdk-CRITICAL "gdk_window_thaw_toplevel_updates: assertion ... failed"); hiding and
// showing it does the same. This subclass makes that icon itself: shown from the start,
// then only given its picture and title.
struct TrayIndicator {
    AppIndicator parent;
};
struct TrayIndicatorClass {
    AppIndicatorClass parent_class;
};
constexpr const char* kOwnerKey = "murmo-indicator-tray";

IndicatorTray* owner_of(AppIndicator* indicator) {
    return static_cast<IndicatorTray*>(g_object_get_data(G_OBJECT(indicator), kOwnerKey));
}

GType tray_indicator_type() {
    static const GType type = g_type_register_static_simple(
        APP_INDICATOR_TYPE, "MurmoTrayIndicator", sizeof(TrayIndicatorClass),
        +[](gpointer klass, gpointer) {
            auto* indicator_class = APP_INDICATOR_CLASS(klass);
            indicator_class->fallback = +[](AppIndicator* indicator) -> GtkStatusIcon* {
                auto* owner = owner_of(indicator);
                return owner ? owner->make_status_icon() : nullptr;
            };
            indicator_class->unfallback = +[](AppIndicator* indicator, GtkStatusIcon* icon) {
                if (auto* owner = owner_of(indicator)) {
                    owner->drop_status_icon(icon);
                } else {
                    g_object_unref(icon);
                }
            };
        },
        sizeof(TrayIndicator), nullptr, GTypeFlags(0));
    return type;
}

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

IndicatorTray::IndicatorTray(const std::string& identifier, const std::string& icon_path) : identifier_(identifier) {
    std::filesystem::path icon(icon_path);
    ensure_icon_file(icon);
    // The item names its icon by theme folder and file name without extension.
    icon_file_ = icon.string();
    icon_name_ = icon.stem().string();
    icon_folder_ = icon.parent_path().string();
    make_indicator();
    look_for_tray_host();
}

IndicatorTray::~IndicatorTray() {
    if (!runtime::is_main_thread()) return;  // GTK objects end with the process then
    if (host_watch_) g_bus_unwatch_name(host_watch_);
    if (registration_check_) g_source_remove(registration_check_);
    if (indicator_) {
        g_signal_handlers_disconnect_by_data(indicator_, this);
        g_object_unref(indicator_);
    }
}

void IndicatorTray::make_indicator() {
    if (indicator_) {
        g_signal_handlers_disconnect_by_data(indicator_, this);
        g_object_unref(indicator_);
    }
    // An item made again gets an id, and so a bus path, of its own: the one the status bar did
    // not take may never be released (the library keeps it alive when its registration broke
    // off half-way), and its object would keep the shared path taken.
    const std::string id = remakes_ == 0 ? identifier_ : identifier_ + "." + std::to_string(remakes_);
    indicator_ = APP_INDICATOR(g_object_new(tray_indicator_type(), "id", id.c_str(), "category", "ApplicationStatus",
                                            "icon-name", icon_name_.c_str(), nullptr));
    g_object_set_data(G_OBJECT(indicator_), kOwnerKey, this);
    app_indicator_set_icon_theme_path(indicator_, icon_folder_.c_str());
    app_indicator_set_icon_full(indicator_, icon_name_.c_str(), "murmo");
    if (!title_.empty()) app_indicator_set_title(indicator_, title_.c_str());
    // Says whether the status bar took the item (and again when the bar goes away).
    registered_ = false;
    g_signal_connect(indicator_, "connection-changed", G_CALLBACK(+[](AppIndicator*, gboolean registered, gpointer self) {
                         static_cast<IndicatorTray*>(self)->registered_ = registered;
                     }),
                     this);
    app_indicator_set_status(indicator_, APP_INDICATOR_STATUS_ACTIVE);
    install_menu();
}

void IndicatorTray::look_for_tray_host() {
    // The watch's first answer says whether a status bar runs now; no session bus counts as none.
    host_watch_ = g_bus_watch_name(
        G_BUS_TYPE_SESSION, kStatusNotifierWatcher, G_BUS_NAME_WATCHER_FLAGS_NONE,
        +[](GDBusConnection*, const gchar*, const gchar*, gpointer self) {
            static_cast<IndicatorTray*>(self)->tray_host_known(true);
        },
        +[](GDBusConnection*, const gchar*, gpointer self) { static_cast<IndicatorTray*>(self)->tray_host_known(false); },
        this, nullptr);
}

void IndicatorTray::tray_host_known(bool status_bar_present) {
    if (host_watch_ == 0) return;
    g_bus_unwatch_name(std::exchange(host_watch_, 0));
    if (status_bar_present) {
        murmo::log::info(kTarget, "Tray host found: a status bar ({})", kStatusNotifierWatcher);
        schedule_registration_check();
    } else if (display_has_system_tray()) {
        murmo::log::info(kTarget, "Tray host found: the display's system tray");
    } else {
        murmo::log::warn(kTarget,
                         "The tray icon is not shown: this desktop has no tray host (no {} on the session bus, no "
                         "system tray on the display). A panel that shows StatusNotifier/AppIndicator items (on "
                         "GNOME the AppIndicator extension) or an X11 system tray such as stalonetray shows it",
                         kStatusNotifierWatcher);
    }
}

void IndicatorTray::schedule_registration_check() {
    registration_check_ = g_timeout_add_seconds(
        kRegistrationPatience,
        +[](gpointer self) -> gboolean {
            auto* tray = static_cast<IndicatorTray*>(self);
            tray->registration_check_ = 0;
            tray->check_registration();
            return G_SOURCE_REMOVE;
        },
        this);
}

void IndicatorTray::check_registration() {
    if (registered_) return;
    if (remakes_ >= kMaxRemakes) {
        murmo::log::warn(kTarget, "The tray icon is not shown: the status bar did not take the tray item");
        return;
    }
    ++remakes_;
    // The indicator library tries to register once: when the status bar's name is found
    // before the library's own bus connection is ready (a loaded machine), or the bar turns
    // the item down, it stays unregistered and the icon never appears.
    murmo::log::warn(kTarget, "The tray item did not register with the status bar within {} s; making it again",
                     kRegistrationPatience);
    make_indicator();
    schedule_registration_check();
}

void IndicatorTray::set_menu(std::vector<MenuItem> items) {
    runtime::run_on_main_sync([&] {
        {
            std::lock_guard lock(mutex_);
            items_ = std::move(items);
        }
        install_menu();
    });
}

void IndicatorTray::install_menu() {
    std::vector<MenuItem> items;
    {
        std::lock_guard lock(mutex_);
        items = items_;
    }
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
}

void IndicatorTray::set_tooltip(const std::string& tooltip) {
    runtime::run_on_main_sync([&] {
        title_ = tooltip;
        app_indicator_set_title(indicator_, title_.c_str());
        if (status_icon_) g_object_set(status_icon_, "title", title_.c_str(), "tooltip-text", title_.c_str(), nullptr);
    });
}

GtkStatusIcon* IndicatorTray::make_status_icon() {
    auto* icon = GTK_STATUS_ICON(g_object_new(GTK_TYPE_STATUS_ICON, "file", icon_file_.c_str(), nullptr));
    if (!title_.empty()) g_object_set(icon, "title", title_.c_str(), "tooltip-text", title_.c_str(), nullptr);
    // Either button opens the menu, as the status bar's item does.
    g_signal_connect(icon, "activate", G_CALLBACK(+[](GtkStatusIcon*, gpointer self) {
                         static_cast<IndicatorTray*>(self)->pop_up_menu();
                     }),
                     this);
    g_signal_connect(icon, "popup-menu", G_CALLBACK(+[](GtkStatusIcon*, guint, guint, gpointer self) {
                         static_cast<IndicatorTray*>(self)->pop_up_menu();
                     }),
                     this);
    status_icon_ = icon;
    return icon;
}

void IndicatorTray::drop_status_icon(GtkStatusIcon* icon) {
    g_signal_handlers_disconnect_by_data(icon, this);
    if (status_icon_ == icon) status_icon_ = nullptr;
    g_object_set(icon, "visible", FALSE, nullptr);
    g_object_unref(icon);
}

void IndicatorTray::pop_up_menu() {
    if (menu_) gtk_menu_popup_at_pointer(GTK_MENU(menu_), nullptr);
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
