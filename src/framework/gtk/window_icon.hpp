#pragma once
// The application's icon, drawn at start (no image file needed): 32 x 32 for the windows,
// 512 x 512 for the tray.

#include <gdk-pixbuf/gdk-pixbuf.h>

namespace murmo::framework::gtk {

inline constexpr int kWindowIconSize = 32;
inline constexpr int kTrayIconSize = 512;

// A new reference; the caller owns it.
GdkPixbuf* draw_icon(int size);

}  // namespace murmo::framework::gtk
