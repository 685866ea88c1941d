#pragma once
// What a page may capture: the microphone, and only for the application's own pages (the
// first run's level test). The same pages may also read the clipboard (a paste into the
// terminal view). Cameras, screens and every other permission a page asks for are refused.

#include <webkit2/webkit2.h>

#include <string_view>

namespace murmo::framework::gtk {

enum class MediaRequestKind { AudioOnly, Other };

// Whether a capture request of `kind` from the page at `page_uri` is allowed.
bool allow_media_request(MediaRequestKind kind, std::string_view page_uri);

// Whether the page at `page_uri` may read the clipboard.
bool allow_clipboard_read(std::string_view page_uri);

// Turns capture on in the web view's settings and answers its permission requests.
void connect_media_permissions(WebKitWebView* view);

}  // namespace murmo::framework::gtk
