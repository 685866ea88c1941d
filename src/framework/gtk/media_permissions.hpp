#pragma once
// What a page may capture: the microphone, and only for the application's own pages (the
// first run's level test). Cameras, screens and every other permission a page asks for are
// refused.

#include <webkit2/webkit2.h>

#include <string_view>

namespace murmo::framework::gtk {

enum class MediaRequestKind { AudioOnly, Other };

// Whether a capture request of `kind` from the page at `page_uri` is allowed.
bool allow_media_request(MediaRequestKind kind, std::string_view page_uri);

// Turns capture on in the web view's settings and answers its permission requests.
void connect_media_permissions(WebKitWebView* view);

}  // namespace murmo::framework::gtk
