// Pages may capture the microphone, and nothing else; they may read the clipboard.
#include <gtest/gtest.h>

#include "framework/gtk/media_permissions.hpp"
#include "host_harness.hpp"
#include "runtime/runtime.hpp"

namespace murmo::test::gtk_host {
namespace {

using framework::gtk::allow_clipboard_read;
using framework::gtk::allow_media_request;
using framework::gtk::MediaRequestKind;

TEST(Media, OnlyAudioFromTheApplicationsPages) {
    EXPECT_TRUE(allow_media_request(MediaRequestKind::AudioOnly, "app://localhost/index.html"));
    EXPECT_FALSE(allow_media_request(MediaRequestKind::Other, "app://localhost/index.html"));
    EXPECT_FALSE(allow_media_request(MediaRequestKind::AudioOnly, "https://example.com/"));
    EXPECT_FALSE(allow_media_request(MediaRequestKind::AudioOnly, "app://localhostile/"));
    EXPECT_FALSE(allow_media_request(MediaRequestKind::AudioOnly, ""));
}

TEST(Media, OnlyTheApplicationsPagesReadTheClipboard) {
    EXPECT_TRUE(allow_clipboard_read("app://localhost/index.html"));
    EXPECT_FALSE(allow_clipboard_read("https://example.com/"));
    EXPECT_FALSE(allow_clipboard_read("app://localhostile/"));
    EXPECT_FALSE(allow_clipboard_read(""));
}

TEST(Media, ThePageMayAskForTheMicrophoneButNotTheCamera) {
    // WebKit holds capture requests back while the page is not visible, and asks for no
    // permission while there is nothing to capture: its stand-in microphone and camera.
    auto window = Host::get().window("fallback");
    runtime::run_on_main_sync([&] {
        webkit_settings_set_enable_mock_capture_devices(webkit_web_view_get_settings(window->web_view()), TRUE);
    });
    ASSERT_TRUE(window->show().has_value());
    // The failure's name tells a refusal (NotAllowedError) from an input that is missing or
    // cannot be opened on this machine.
    auto result = Host::get().eval("fallback", R"JS(
        const attempt = async (constraints) => {
            try {
                const stream = await Promise.race([
                    navigator.mediaDevices.getUserMedia(constraints),
                    new Promise((_, reject) => setTimeout(() => reject({ name: 'no answer' }), 10000)),
                ]);
                stream.getTracks().forEach((track) => track.stop());
                return 'granted';
            } catch (error) {
                return error.name;
            }
        };
        return {
            capture: typeof navigator.mediaDevices?.getUserMedia,
            audio: await attempt({ audio: true }),
            video: await attempt({ video: true }),
            both: await attempt({ audio: true, video: true }),
        };
    )JS");
    ASSERT_TRUE(window->hide().has_value());
    runtime::run_on_main_sync([&] {
        webkit_settings_set_enable_mock_capture_devices(webkit_web_view_get_settings(window->web_view()), FALSE);
    });
    ASSERT_TRUE(result.has_value()) << result.error();
    EXPECT_EQ((*result)["capture"], "function");
    EXPECT_EQ((*result)["audio"], "granted") << result->dump();
    EXPECT_EQ((*result)["video"], "NotAllowedError") << result->dump();
    EXPECT_EQ((*result)["both"], "NotAllowedError") << result->dump();
}

}  // namespace
}  // namespace murmo::test::gtk_host
