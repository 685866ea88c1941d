#pragma once
// The bridge between one web view's page and the application: the document-start script
// that defines window.__MURMO_IPC__, the script message handler its invoke posts to, and
// event delivery into the page.
//
// Only the application's own pages may call: the web view must show an app://localhost
// page, and each call must carry the secret handed to the current document's start script.
// A new secret is made for every document the web view loads, so a frame that slipped past
// the navigation policy or a stale document cannot call.

#include <webkit2/webkit2.h>

#include <functional>
#include <string>
#include <string_view>

#include "framework/gtk/glib_owner.hpp"

namespace murmo::framework {
class App;
}

namespace murmo::framework::gtk {

// The text a call from anywhere but the application's own page is refused with.
inline constexpr const char* kForeignCallerText = "commands are accepted only from the application's own pages";

class Bridge {
public:
    Bridge(App& app, std::string label);
    ~Bridge();
    Bridge(const Bridge&) = delete;
    Bridge& operator=(const Bridge&) = delete;

    WebKitUserContentManager* content_manager() const { return content_manager_.get(); }
    // Connects to the web view that uses the content manager (main thread).
    void attach(WebKitWebView* view);
    void detach();
    // Delivers an event; payload_json is the payload as JSON text (main thread).
    void dispatch_event(const std::string& event, const std::string& payload_json);
    // Called (main thread) once, when the page makes its first accepted call.
    void on_first_call(std::function<void()> callback) { first_call_ = std::move(callback); }

private:
    void start_new_document();
    static gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                               gpointer self);
    static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self);

    App& app_;
    std::string label_;
    GObjectOwner<WebKitUserContentManager> content_manager_;
    WebKitWebView* view_ = nullptr;
    std::string secret_;
    std::function<void()> first_call_;
};

// The start script for a window label and document secret.
std::string bridge_script(std::string_view label, std::string_view secret);
// True for an address of the application's own pages (app://localhost/…).
bool is_app_uri(std::string_view uri);

}  // namespace murmo::framework::gtk
