#pragma once
// The bridge between one web view's page and the application: the document-start script
// that defines window.__MURMO_IPC__, the script message handler its invoke posts to, and
// event delivery into the page.
//
// Only the application's own pages may call: the web view must show an app://localhost
// page, and each call must carry the secret handed to the current document's start script.
// A new secret is made for every document the web view loads, so a frame that slipped past
// the navigation policy or a stale document cannot call. The start script keeps the secret
// where no function of the page can see it: it takes every built-in it uses before the
// page's own scripts run, and joins each call's message as text around the arguments.
//
// A call's message is parsed off the main thread (with the depth and size bounds of any JSON
// from outside), so a large one never holds up the other windows; the calls of one page
// still reach the application in the order the page made them.

#include <webkit2/webkit2.h>

#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>
#include <string_view>

#include "framework/gtk/glib_owner.hpp"
#include "framework/json.hpp"

namespace murmo::framework {
class App;
}

namespace murmo::framework::gtk {

// The text a call from anywhere but the application's own page is refused with.
inline constexpr const char* kForeignCallerText = "commands are accepted only from the application's own pages";

class PendingReply;

// Made, used and dropped on the main thread.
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
    // Delivers an event; payload_json is the payload as JSON text (main thread). Until the
    // web view has a document of its own (before its first load, and while a new one loads)
    // events wait here and follow in order once it has.
    void dispatch_event(const std::string& event, const std::string& payload_json);
    // Called (main thread) once, when the page makes its first accepted call.
    void on_first_call(std::function<void()> callback) { first_call_ = std::move(callback); }
    // The secret of the document now shown (tests prove the page never gets to see it).
    const std::string& document_secret() const { return secret_; }

    class CallQueue;

private:
    void start_new_document();
    void send_event(const std::string& event, const std::string& payload_json);
    void hold_event(const std::string& event, const std::string& payload_json);
    void send_held_events();
    // A parsed message, back on the main thread in the order the page sent it.
    void handle_call(Json message, const std::shared_ptr<PendingReply>& reply);
    static gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                               gpointer self);
    static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self);

    App& app_;
    std::string label_;
    GObjectOwner<WebKitUserContentManager> content_manager_;
    WebKitWebView* view_ = nullptr;
    std::string secret_;
    std::function<void()> first_call_;
    std::shared_ptr<CallQueue> calls_;
    struct HeldEvent {
        std::string event;
        std::string payload_json;
    };
    bool document_committed_ = false;
    std::deque<HeldEvent> held_events_;
    std::size_t held_bytes_ = 0;
    std::size_t dropped_events_ = 0;
};

// The start script for a window label and document secret; events whose names start with one of
// the momentary prefixes are never held for a listener to come.
std::string bridge_script(std::string_view label, std::string_view secret,
                          const std::vector<std::string>& momentary_event_prefixes);
// True for an address of the application's own pages (app://localhost/…).
bool is_app_uri(std::string_view uri);

}  // namespace murmo::framework::gtk
