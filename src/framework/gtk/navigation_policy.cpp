/*
 * Decides what happens to each navigation and new-window request of a web view. The signal handler
 * takes the address and the user's part in it from WebKit, judge_navigation turns these into a
 * verdict, and the handler carries it out: load the page, pass the address to the backend, or drop
 * it with a log line.
 */
#include "framework/gtk/navigation_policy.hpp"

#include "framework/gtk/bridge.hpp"
#include "framework/gtk/gtk_backend.hpp"
#include "base/logging.hpp"

namespace murmo::framework::gtk {

namespace {

constexpr const char* kTarget = "murmo_lib::framework::gtk::navigation";

bool is_web_address(std::string_view uri) { return uri.starts_with("http://") || uri.starts_with("https://"); }

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer data) {
    // The remaining kind, a response decision, is not a navigation decision and would not survive
    // the cast below; FALSE leaves it to WebKit's default.
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
        return FALSE;
    }
    auto* backend = static_cast<GtkBackend*>(data);
    auto* action = webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* raw_uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    std::string_view uri = raw_uri ? raw_uri : "";
    // For a new window the user's gesture is enough, since window.open called from a click is not
    // a link navigation. In the same view the navigation must also be a followed link, so a script
    // that sets the address during a click does not count.
    bool clicked_link = webkit_navigation_action_is_user_gesture(action) &&
                        (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION ||
                         webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED);
    // A new window is never made: even the application's own address opens nothing.
    auto verdict = judge_navigation(uri, clicked_link);
    if (verdict == NavigationVerdict::Allow && type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
        webkit_policy_decision_use(decision);
        return TRUE;
    }
    if (verdict == NavigationVerdict::OpenInBrowser) {
        murmo::log::info(kTarget, "opening {} in the browser", uri);
        backend->open_external(std::string(uri));
    } else {
        murmo::log::warn(kTarget, "refused to load {}", uri);
    }
    // This also ends the OpenInBrowser case: the view stays on its page while the address opens
    // elsewhere.
    webkit_policy_decision_ignore(decision);
    return TRUE;
}

}  // namespace

// The application's pages pass first and need no click. An https address outside them gives
// OpenInBrowser when clicked and Refuse when a script or frame asks for it.
NavigationVerdict judge_navigation(std::string_view uri, bool clicked_link) {
    if (is_app_uri(uri)) return NavigationVerdict::Allow;
    if (is_web_address(uri) && clicked_link) return NavigationVerdict::OpenInBrowser;
    return NavigationVerdict::Refuse;
}

// The handler keeps a bare pointer to the backend, which must outlive the view's signals.
void connect_navigation_policy(WebKitWebView* view, GtkBackend& backend) {
    g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), &backend);
    // Requests for a new web view (window.open and the like) get none.
    g_signal_connect(view, "create", G_CALLBACK(+[](WebKitWebView*, WebKitNavigationAction*, gpointer) -> GtkWidget* {
                         return nullptr;
                     }),
                     nullptr);
}

}  // namespace murmo::framework::gtk
