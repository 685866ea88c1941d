/*
 * Answers the permission requests of a web view. The handler looks for one of three grounds for
 * consent: naming devices, reading the clipboard or capturing sound. Each of them also needs the
 * view's current address to pass is_app_uri, and a request that meets none is logged and denied.
 */
#include "framework/gtk/media_permissions.hpp"

#include "framework/gtk/bridge.hpp"
#include "base/logging.hpp"

namespace murmo::framework::gtk {

namespace {

constexpr const char* kTarget = "murmo_lib::framework::gtk::media";

MediaRequestKind kind_of(WebKitPermissionRequest* request) {
    if (!WEBKIT_IS_USER_MEDIA_PERMISSION_REQUEST(request)) return MediaRequestKind::Other;
    auto* media = WEBKIT_USER_MEDIA_PERMISSION_REQUEST(request);
    bool audio = webkit_user_media_permission_is_for_audio_device(media);
    bool video = webkit_user_media_permission_is_for_video_device(media);
    bool display = webkit_user_media_permission_is_for_display_device(media);
    // A request for microphone and camera together counts as Other, so it is refused whole instead
    // of being granted in part.
    return audio && !video && !display ? MediaRequestKind::AudioOnly : MediaRequestKind::Other;
}

gboolean on_permission_request(WebKitWebView* view, WebKitPermissionRequest* request, gpointer) {
    const char* raw_uri = webkit_web_view_get_uri(view);
    std::string_view page = raw_uri ? raw_uri : "";
    // Naming the inputs (so the chosen one can be found by its name) goes with capturing.
    bool device_names = WEBKIT_IS_DEVICE_INFO_PERMISSION_REQUEST(request) && is_app_uri(page);
    bool clipboard = WEBKIT_IS_CLIPBOARD_PERMISSION_REQUEST(request) && allow_clipboard_read(page);
    if (device_names || clipboard || allow_media_request(kind_of(request), page)) {
        webkit_permission_request_allow(request);
    } else {
        murmo::log::warn(kTarget, "refused a {} request of {}", G_OBJECT_TYPE_NAME(request), page);
        webkit_permission_request_deny(request);
    }
    // TRUE ends the signal's emission: either branch above has already answered the request.
    return TRUE;
}

}  // namespace

bool allow_media_request(MediaRequestKind kind, std::string_view page_uri) {
    return kind == MediaRequestKind::AudioOnly && is_app_uri(page_uri);
}

bool allow_clipboard_read(std::string_view page_uri) { return is_app_uri(page_uri); }

void connect_media_permissions(WebKitWebView* view) {
    // Without this setting pages have no getUserMedia, so no capture request would ever reach the
    // handler.
    webkit_settings_set_enable_media_stream(webkit_web_view_get_settings(view), TRUE);
    g_signal_connect(view, "permission-request", G_CALLBACK(on_permission_request), nullptr);
}

}  // namespace murmo::framework::gtk
