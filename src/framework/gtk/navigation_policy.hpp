#pragma once
// What a web view may load: the application's own pages and nothing else. Links to the web
// that the user clicks open in the user's browser instead.

#include <webkit2/webkit2.h>

#include <string_view>

namespace murmo::framework::gtk {

class GtkBackend;

enum class NavigationVerdict { Allow, OpenInBrowser, Refuse };

// The verdict for a navigation or new-window request to `uri`; `clicked_link` when the user
// clicked a link (frame loads and addresses set by scripts are not).
NavigationVerdict judge_navigation(std::string_view uri, bool clicked_link);

void connect_navigation_policy(WebKitWebView* view, GtkBackend& backend);

}  // namespace murmo::framework::gtk
