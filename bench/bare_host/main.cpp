// bare_webkit_host: what bench_desktop_host compares `murmo` with. One GTK 3 window of the
// main window's size with one WebKitGTK 4.1 web view in it, showing a trivial page; nothing
// else. It writes "loaded" to standard output once the page has loaded, and runs until it is
// terminated.
//
// It renders the way `murmo` does on X11 (no DMABUF renderer), so the two differ only in
// what `murmo` adds.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>

namespace {

constexpr const char* kPage =
    "<!doctype html><html lang=\"en\"><head><meta charset=\"UTF-8\"><title>bare</title></head>"
    "<body><p>Hello, world</p></body></html>";

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer) {
    if (event != WEBKIT_LOAD_FINISHED) return;
    std::puts("loaded");
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    setenv("GDK_BACKEND", "x11", 0);
    setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", 0);
    if (!gtk_init_check(&argc, &argv)) {
        std::fprintf(stderr, "cannot open the display (is DISPLAY set?)\n");
        return 1;
    }
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), 900, 640);
    GtkWidget* view = webkit_web_view_new();
    gtk_container_add(GTK_CONTAINER(window), view);
    g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), nullptr);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), kPage, nullptr);
    gtk_widget_show_all(window);
    gtk_main();
    return 0;
}
