#pragma once
// The save-file dialog of the desktop: the platform's own file chooser (a portal when GTK
// uses one, else GTK's dialog), shown on the main thread while the asking task waits.

#include "framework/plugins/plugins.hpp"

namespace murmo::framework::gtk {

class GtkDialogs : public DialogsPlugin {
public:
    // Blocks the calling task until the user answers; from the main thread it runs a
    // nested loop, so the windows keep painting meanwhile.
    PluginResult<std::optional<std::string>> save_file(const SaveDialogOptions& options) override;
};

}  // namespace murmo::framework::gtk
