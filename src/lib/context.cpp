/*
 * Builds the fixed description the application starts from: its windows, their looks and the
 * framework commands open to the pages. Window records are made in layers: base_window sets the
 * common values, floating_style turns a record into an overlay, and window_table fills in what
 * differs. access_table collects labels and command names as strings, and generate_context joins
 * both tables with the identity. window_config reads one record back out of a finished context. No
 * window is opened here; these are only records.
 */
#include "lib/context.hpp"

#include <initializer_list>

namespace murmo::lib {

namespace {

using framework::WindowConfig;

// Every window is frameless and transparent, starts hidden and loads the same page.
WindowConfig base_window(std::string label, std::string title, double width, double height) {
    // Fields not set here, such as position, minimum size and focus, keep the defaults of
    // WindowConfig unless a later layer sets them.
    WindowConfig config;
    config.label = std::move(label);
    config.title = std::move(title);
    // The main window replaces this with index.html; the other windows keep it.
    config.url = "/";
    config.width = width;
    config.height = height;
    config.decorations = false;
    config.transparent = true;
    config.visible = false;
    // Creation and visibility are separate: a window made at start stays unseen until some code
    // shows it.
    config.create = true;
    return config;
}

// The small windows float above everything, on every workspace, outside the taskbar, and do
// not take the keyboard when shown.
WindowConfig floating_style(WindowConfig config) {
    // The record comes in by value and goes back out, so the call can wrap base_window directly.
    // Label, title, address and size pass through unchanged.
    config.focus = false;
    config.always_on_top = true;
    config.visible_on_all_workspaces = true;
    config.skip_taskbar = true;
    config.shadow = false;
    return config;
}

// The labels tie this table to other code: adjust_windows and on_run_event look windows up by
// them, and access_table repeats them. Renaming one means changing it in those places too.
std::vector<WindowConfig> window_table() {
    auto main = base_window("main", "murmo", 900, 640);
    main.url = "index.html";
    // From its starting size the window can shrink by 40 in each direction: 900 - 860 and 640 -
    // 600.
    main.min_width = 860;
    main.min_height = 600;
    main.center = true;

    auto floating = floating_style(base_window("floating", "murmo floating", 120, 40));
    // Placed at a fixed point instead of centred. At 120 by 40 it covers x from 540 to 660 and y
    // from 800 to 840.
    floating.x = 540;
    floating.y = 800;
    floating.resizable = false;

    auto settings = base_window("settings", "murmo - Settings", 900, 640);
    settings.min_width = 860;
    settings.min_height = 600;
    settings.center = true;

    auto toast = floating_style(base_window("dictionary-toast", "murmo toast", 380, 80));
    toast.resizable = false;

    // Unlike floating and the toast, these two leave resizable at its default.
    auto fallback = floating_style(base_window("fallback", "murmo fallback", 360, 160));
    auto chat = floating_style(base_window("chat", "murmo chat", 360, 480));

    // Built by the Feishu integration when asked for, not at start.
    auto feishu = base_window("feishu", "murmo - 飞书", 1000, 700);
    feishu.min_width = 860;
    feishu.min_height = 560;
    feishu.center = true;
    // The record stays in the table, so window_config finds it under "feishu" even while no such
    // window exists.
    feishu.create = false;

    return {main, floating, settings, toast, fallback, chat, feishu};
}

// Each entry has the form plugin:name|command, so "app" with "version" gives plugin:app|version.
// Calls add to what is already there, which lets the window commands be listed in two groups.
void add_commands(framework::AccessTable& table, std::string_view plugin, std::initializer_list<const char*> commands) {
    for (const char* command : commands) table.commands.insert("plugin:" + std::string(plugin) + "|" + command);
}

framework::AccessTable access_table() {
    framework::AccessTable table;
    // The same seven labels as in window_table, including feishu, which is created later. A new
    // window needs an entry in both.
    table.window_labels = {"chat", "dictionary-toast", "fallback", "feishu", "floating", "main", "settings"};
    add_commands(table, "app",
                 {"bundle_type", "identifier", "name", "register_listener", "remove_listener", "version",
                  "framework_version"});
    add_commands(table, "autostart", {"disable", "enable", "is_enabled"});
    // Access is given per command, not per plugin: from dialog only save is listed.
    add_commands(table, "dialog", {"save"});
    add_commands(table, "event", {"emit", "emit_to", "listen", "unlisten"});
    add_commands(table, "image", {"from_bytes", "from_path", "new", "rgba", "size"});
    add_commands(table, "menu",
                 {"append", "create_default", "get", "insert", "is_checked", "is_enabled", "items", "new", "popup",
                  "prepend", "remove", "remove_at", "set_accelerator", "set_as_app_menu", "set_as_help_menu_for_nsapp",
                  "set_as_window_menu", "set_as_windows_menu_for_nsapp", "set_checked", "set_enabled", "set_icon",
                  "set_text", "text"});
    add_commands(table, "path",
                 {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve",
                  "resolve_directory"});
    add_commands(table, "resources", {"close"});
    add_commands(table, "store",
                 {"clear", "delete", "entries", "get", "get_store", "has", "keys", "length", "load", "reload", "reset",
                  "save", "set", "values"});
    add_commands(table, "tray",
                 {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template", "set_menu",
                  "set_show_menu_on_left_click", "set_temp_dir_path", "set_title", "set_tooltip", "set_visible"});
    add_commands(table, "webview", {"get_all_webviews", "internal_toggle_devtools", "webview_position", "webview_size"});
    // The window queries and the maximize toggle the title bar uses...
    add_commands(table, "window",
                 {"available_monitors", "current_monitor", "cursor_position", "get_all_windows", "inner_position",
                  "inner_size", "internal_toggle_maximize", "is_always_on_top", "is_closable", "is_decorated",
                  "is_enabled", "is_focused", "is_fullscreen", "is_maximizable", "is_maximized", "is_minimizable",
                  "is_minimized", "is_resizable", "is_visible", "monitor_from_point", "outer_position", "outer_size",
                  "primary_monitor", "scale_factor", "theme", "title"});
    // ...and the window controls the views use.
    add_commands(table, "window",
                 {"center", "close", "hide", "minimize", "set_always_on_top", "set_focus", "set_focusable",
                  "set_ignore_cursor_events", "set_position", "set_resizable", "set_size", "set_size_constraints",
                  "show", "start_dragging", "start_resize_dragging", "toggle_maximize", "unminimize"});
    return table;
}

}  // namespace

// run_with falls back to this when its options bring no builder, and runs it on a helper thread,
// so it should not touch GTK or other main-thread state.
framework::Context generate_context() {
    framework::Context context;
    // setup_hook later reads the identifier back from the application for the keychain scope and
    // the install identity.
    context.identity = {kIdentifier, kProductName, kVersion};
    context.windows = window_table();
    context.access = access_table();
    // A press handed over seconds late, with its release right behind it, would start a
    // session the user no longer expects.
    context.momentary_event_prefixes = {"hotkey:"};
    return context;
}

// Compares labels exactly, case included, and returns a copy of the first match, so the caller may
// adjust it without changing the context.
std::optional<framework::WindowConfig> window_config(const framework::Context& context, std::string_view label) {
    for (const auto& config : context.windows) {
        if (config.label == label) return config;
    }
    return std::nullopt;
}

}  // namespace murmo::lib
