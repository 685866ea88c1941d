#pragma once
// A page tells its window when it has drawn what it shows. A window mapped before its page
// has painted shows a frame of nothing first (black on a desktop without a compositor), so
// the window keeps itself off the screen until this report comes (see GtkHostWindow::show).

#include <string>

namespace murmo::framework::gtk {

// The script message handler the report is posted to.
inline constexpr const char* kPaintedHandlerName = "painted";

// The document-start script of every page: each time the page becomes visible, once its body
// holds content (the page's root filled by its view, not the empty root before), it waits
// for the second animation frame, by which the first frame with that content has been drawn,
// and posts to the handler. It reports nothing while the page is hidden.
const std::string& paint_report_script();

}  // namespace murmo::framework::gtk
