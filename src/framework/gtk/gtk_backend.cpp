#include "framework/gtk/gtk_backend.hpp"

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <libsoup/soup.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>

#include "framework/app.hpp"
#include "framework/gtk/framework_commands.hpp"
#include "framework/gtk/host_window.hpp"
#include "framework/gtk/indicator_tray.hpp"
#include "framework/gtk/window_icon.hpp"
#include "framework/plugins/layer_clipboard.hpp"
#include "platform/clipboard/x11_clipboard.hpp"
#include "base/logging.hpp"
#include "base/nul_text.hpp"
#include "base/process_end.hpp"
#include "runtime/runtime.hpp"

namespace murmo::framework::gtk {

namespace {

constexpr const char* kTarget = "murmo_lib::framework::gtk";
// How long the other pages wait for the first one at start.
constexpr guint kPageHoldLimitMs = 1500;

using Job = std::function<void()>;

// Queues the job on the GLib main loop (never runs it inline, even on the main thread).
void post_to_main(Job job) {
    auto boxed = std::make_unique<Job>(std::move(job));
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
            (*static_cast<Job*>(data))();
            return G_SOURCE_REMOVE;
        },
        boxed.release(), [](gpointer data) { std::unique_ptr<Job> owned(static_cast<Job*>(data)); });
}

void respond_not_found(WebKitURISchemeRequest* request) {
    static constexpr char kBody[] = "Not Found";
    auto* stream = g_memory_input_stream_new_from_data(kBody, sizeof kBody - 1, nullptr);
    auto* response = webkit_uri_scheme_response_new(stream, sizeof kBody - 1);
    webkit_uri_scheme_response_set_status(response, 404, "Not Found");
    webkit_uri_scheme_response_set_content_type(response, "text/plain; charset=utf-8");
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
}

// The page is checked again each time a window loads it. The files it names carry a hash of
// their content in their names and never change under a name: a window takes one it already
// holds (a script its page preloaded, say) instead of fetching it again, and the pages of all
// windows share what one of them fetched.
const char* cache_policy(const AssetFile& file) {
    return std::string_view(file.path).starts_with("/assets/") ? "max-age=31536000, immutable" : "no-cache";
}

void open_with_xdg_open(const std::string& url) {
    if (base::holds_nul(url)) {
        murmo::log::warn(kTarget, "cannot open an address that holds a NUL character");
        return;
    }
    // The address is one argument of its own; no shell sees it.
    const gchar* argv[] = {"xdg-open", url.c_str(), nullptr};
    GError* error = nullptr;
    if (!g_spawn_async(nullptr, const_cast<gchar**>(argv), nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr, nullptr,
                       &error)) {
        murmo::log::warn(kTarget, "cannot open {}: {}", url, error ? error->message : "unknown error");
        if (error) g_error_free(error);
    }
}

}  // namespace

// Serves app://localhost/<path> from the embedded files, straight from the program's
// read-only data (no copy).
void GtkBackend::serve_asset(WebKitURISchemeRequest* request, gpointer data) {
    auto* backend = static_cast<GtkBackend*>(data);
    const char* uri = webkit_uri_scheme_request_get_uri(request);
    GUri* parsed = g_uri_parse(uri, G_URI_FLAGS_NONE, nullptr);
    bool own_host = parsed && g_uri_get_host(parsed) && std::string_view(g_uri_get_host(parsed)) == "localhost";
    std::string path = parsed ? g_uri_get_path(parsed) : "";
    if (parsed) g_uri_unref(parsed);

    auto file = own_host ? find_asset(backend->assets(), path) : std::nullopt;
    if (!file) {
        murmo::log::debug(kTarget, "no page file for {}", uri);
        respond_not_found(request);
        return;
    }
    backend->served_[file->path]++;
    auto* stream = g_memory_input_stream_new_from_data(file->data, static_cast<gssize>(file->size), nullptr);
    auto* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(file->size));
    webkit_uri_scheme_response_set_status(response, 200, nullptr);
    webkit_uri_scheme_response_set_content_type(response, file->mime);
    auto* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Type", file->mime);
    soup_message_headers_append(headers, "Cache-Control", cache_policy(*file));
    soup_message_headers_append(headers, "Content-Security-Policy", content_policy(*file).c_str());
    webkit_uri_scheme_response_set_http_headers(response, headers);
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
}

void prepare_environment() {
    setenv("GDK_BACKEND", "x11", 0);
    setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", 0);
}

GtkBackend::GtkBackend(GtkBackendOptions options) : options_(std::move(options)) {
    if (!options_.open_external) options_.open_external = open_with_xdg_open;
    autostart_ = options_.autostart ? options_.autostart : std::make_shared<headless::FakeAutostart>();
    shortcuts_ = options_.global_shortcuts ? options_.global_shortcuts
                                           : std::make_shared<headless::FakeGlobalShortcuts>();
    clipboard_ = options_.clipboard ? options_.clipboard
                                    : std::make_shared<LayerClipboardPlugin>([] {
                                          return platform::clipboard::open_x11_clipboard();
                                      });
}

GtkBackend::~GtkBackend() {
    if (hold_timer_ != 0) g_source_remove(hold_timer_);
}

int GtkBackend::run(App& app, std::function<void()> on_ready) {
    app_ = &app;
    prepare_environment();
    if (!gtk_init_check(nullptr, nullptr)) {
        std::fprintf(stderr, "cannot open the display (is DISPLAY set?)\n");
        return 1;
    }
    runtime::mark_main_thread();
    runtime::set_main_poster(post_to_main);
    if (GObjectOwner<GdkPixbuf> icon(draw_icon(kWindowIconSize)); icon) gtk_window_set_default_icon(icon.get());

    register_framework_commands(app, *this);
    app.router().set_capability_check([&app](const std::string& label, const std::string& command)
                                          -> std::optional<std::string> {
        if (app.context().access.allows(label, command)) return std::nullopt;
        return fmt::format("{} not allowed on window \"{}\"", command, label);
    });
    if (options_.instance) {
        options_.instance->watch([this] {
            app_->handle_run_event(
                RunEvent{.kind = RunEventKind::Reopen, .has_visible_windows = app_->has_visible_window()});
        });
    }

    // The session ending or Ctrl+C is an exit request like any other.
    for (int signal_number : {SIGTERM, SIGINT, SIGHUP}) {
        g_unix_signal_add(signal_number, +[](gpointer data) -> gboolean {
            static_cast<GtkBackend*>(data)->app().exit(0);
            return G_SOURCE_CONTINUE;
        }, this);
    }
    // One that came before these handlers were in place was held for the loop.
    if (base::quit_signal_held()) app.exit(0);

    on_ready();
    if (!exit_code_) gtk_main();
    // What the user copied from us outlives the process when a clipboard manager runs.
    clipboard_->hand_over();
    // The process ends next. Work still sent to the main thread is dropped: run on the
    // sender's thread instead, it would touch GTK off the main thread while the end waits.
    runtime::set_main_poster([](Job) {});
    return exit_code_.value_or(0);
}

void GtkBackend::exit(int code) {
    runtime::run_on_main([this, code] {
        if (exit_code_) return;
        exit_code_ = code;
        if (gtk_main_level() > 0) gtk_main_quit();
    });
}

WebKitWebContext* GtkBackend::web_context() {
    if (context_) return context_.get();
    auto data = options_.data_dir / "webview";
    auto cache = std::filesystem::path(g_get_user_cache_dir()) / "com.murmo.app" / "webview";
    GObjectOwner<WebKitWebsiteDataManager> manager(webkit_website_data_manager_new(
        "base-data-directory", data.c_str(), "base-cache-directory", cache.c_str(), nullptr));
    context_.reset(webkit_web_context_new_with_website_data_manager(manager.get()));
    // The smallest model that keeps files no page uses at the moment: with none kept (the
    // document viewer's), a script a page preloaded is gone before its import asks for it and
    // is fetched twice, and each page fetches and holds its own copy of every file. With this
    // one all pages share one copy of each (the files are immutable, see cache_policy).
    webkit_web_context_set_cache_model(context_.get(), WEBKIT_CACHE_MODEL_DOCUMENT_BROWSER);
    webkit_web_context_register_uri_scheme(context_.get(), "app", serve_asset, this, nullptr);
    // Secure, so the pages get the clipboard; not "local", which blocks module scripts.
    webkit_security_manager_register_uri_scheme_as_secure(webkit_web_context_get_security_manager(context_.get()),
                                                          "app");
    return context_.get();
}

WindowResult<std::shared_ptr<Window>> GtkBackend::create_window(App&, const WindowConfig& config) {
    return runtime::run_on_main_sync([&]() -> WindowResult<std::shared_ptr<Window>> {
        if (auto existing = host_window(config.label)) return existing;
        bool first = process_owner_ == nullptr;
        if (first) web_context();
        auto window = std::make_shared<GtkHostWindow>(*this, config, process_owner_);
        if (first) {
            process_owner_ = window->web_view();
            if (holding_pages_) {
                window->start_loading([this] { release_held_pages(); });
                hold_timer_ = g_timeout_add(kPageHoldLimitMs, +[](gpointer self) -> gboolean {
                    auto* backend = static_cast<GtkBackend*>(self);
                    backend->hold_timer_ = 0;
                    backend->release_held_pages();
                    return G_SOURCE_REMOVE;
                }, this);
            } else {
                window->start_loading();
            }
        } else if (holding_pages_) {
            held_pages_.push_back(window);
        } else {
            window->start_loading();
        }
        std::lock_guard lock(windows_mutex_);
        windows_.insert_or_assign(config.label, window);
        return window;
    });
}

WebKitWebContext* GtkBackend::shared_context() { return web_context(); }

void GtkBackend::release_held_pages() {
    if (!holding_pages_) return;
    holding_pages_ = false;
    if (hold_timer_ != 0) g_source_remove(std::exchange(hold_timer_, 0));
    for (const auto& weak : std::exchange(held_pages_, {})) {
        if (auto window = weak.lock()) window->start_loading();
    }
}

std::shared_ptr<GtkHostWindow> GtkBackend::host_window(const std::string& label) const {
    std::lock_guard lock(windows_mutex_);
    auto found = windows_.find(label);
    return found == windows_.end() ? nullptr : found->second.lock();
}

void GtkBackend::window_destroyed(const std::string& label) {
    auto window = host_window(label);
    if (window && window->web_view() == process_owner_) process_owner_ = nullptr;
    {
        std::lock_guard lock(windows_mutex_);
        windows_.erase(label);
    }
    if (app_) {
        app_->forget_window(label);
        app_->window_changed(label, WindowChange::Closed);
    }
}

void GtkBackend::deliver_event(const std::optional<std::string>& label, const std::string& event,
                               const Payload& payload) {
    // Serialised once, on the caller's thread; every page parses its own copy.
    auto text = std::make_shared<const std::string>(payload.dump());
    runtime::run_on_main([this, label, event, text] {
        std::vector<std::shared_ptr<GtkHostWindow>> targets;
        {
            std::lock_guard lock(windows_mutex_);
            for (const auto& [window_label, weak] : windows_) {
                if (label && *label != window_label) continue;
                if (auto window = weak.lock()) targets.push_back(std::move(window));
            }
        }
        for (const auto& window : targets) window->dispatch_event(event, *text);
    });
}

std::shared_ptr<Tray> GtkBackend::tray(App& app, const std::string& icon_path) {
    if (!options_.tray) return nullptr;
    return runtime::run_on_main_sync([&] {
        if (!tray_) tray_ = std::make_shared<IndicatorTray>(app.identity().identifier, icon_path);
        return tray_;
    });
}

void GtkBackend::open_external(const std::string& url) const {
    if (!(url.starts_with("http://") || url.starts_with("https://"))) return;
    options_.open_external(url);
}

}  // namespace murmo::framework::gtk
