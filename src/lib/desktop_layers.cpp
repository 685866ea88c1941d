/*
 * Opens the desktop's layers and installs them for the process, then returns the clipboard plugin
 * for the backend. The workspace comes first because the accessibility layer asks it for the
 * frontmost process.
 */
#include "lib/desktop_layers.hpp"

#include "base/logging.hpp"
#include "framework/plugins/layer_clipboard.hpp"
#include "platform/accessibility/atspi_accessibility.hpp"
#include "platform/clipboard/x11_clipboard.hpp"
#include "platform/key_events/xtest_key_events.hpp"
#include "platform/workspace/workspace.hpp"
#include "platform/workspace/x11_workspace.hpp"

namespace murmo::lib {

namespace {

constexpr const char* kTarget = "murmo_lib";

}  // namespace

DesktopLayers install_desktop_layers(AccessibilityThread accessibility_thread) {
    if (auto workspace = platform::workspace::open_x11_workspace()) {
        platform::workspace::install(*workspace);
    } else {
        log::warn(kTarget, "no workspace layer: {}", workspace.error());
    }
    // Only a factory is installed. The XTest source is opened when the factory is called, so a
    // failure to open it does not show up here.
    platform::key_events::install_factory([] { return platform::key_events::open_xtest_source(); });

    platform::accessibility::AtspiOptions options;
    // Asked anew on each call, so the answer follows the user from window to window.
    options.active_pid = [] { return platform::workspace::frontmost_pid(); };
    auto accessibility = accessibility_thread == AccessibilityThread::Own
                             ? platform::accessibility::open_atspi(std::move(options))
                             : platform::accessibility::open_atspi_on_main_thread(std::move(options));
    if (accessibility) {
        platform::accessibility::install(*accessibility);
    } else {
        log::warn(kTarget, "no accessibility layer: {}", accessibility.error());
    }

    DesktopLayers layers;
    // The plugin receives a way to open the clipboard, not an open one.
    layers.clipboard = std::make_shared<framework::LayerClipboardPlugin>([] {
        return platform::clipboard::open_x11_clipboard();
    });
    return layers;
}

}  // namespace murmo::lib
