#pragma once
// The default icon of every window: 32 x 32 pixels, drawn at start (no image file needed).

#include <gdk-pixbuf/gdk-pixbuf.h>

namespace murmo::framework::gtk {

inline constexpr int kWindowIconSize = 32;

// A new reference; the caller owns it.
GdkPixbuf* draw_window_icon();

}  // namespace murmo::framework::gtk
