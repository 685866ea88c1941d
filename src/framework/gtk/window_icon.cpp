/*
 * Paints the icon with cairo at the requested pixel size and returns it as a new pixbuf, which the
 * caller must unreference.
 */
#include "framework/gtk/window_icon.hpp"

#include <gdk/gdk.h>

#include <numbers>

namespace murmo::framework::gtk {

GdkPixbuf* draw_icon(int pixels) {
    const double size = kWindowIconSize;
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, pixels, pixels);
    cairo_t* cr = cairo_create(surface);
    // Drawn on a 32-unit grid, scaled to the size asked for.
    cairo_scale(cr, pixels / size, pixels / size);
    // An indigo disc with a white microphone.
    cairo_set_source_rgb(cr, 0x63 / 255.0, 0x66 / 255.0, 0xF1 / 255.0);
    cairo_arc(cr, size / 2, size / 2, size / 2, 0, 2 * std::numbers::pi);
    cairo_fill(cr);
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
    // With round caps this thick line becomes the capsule, reaching from 13 to 19 across and from
    // 6 to 19 down.
    cairo_set_line_width(cr, 6);
    cairo_move_to(cr, 16, 9);
    cairo_line_to(cr, 16, 16);
    cairo_stroke(cr);
    cairo_set_line_width(cr, 2);
    // The y axis points down, so 0 to pi traces the lower half: a cradle whose lowest point, 15 +
    // 6.5 = 21.5, is where the stem begins.
    cairo_arc(cr, 16, 15, 6.5, 0, std::numbers::pi);
    cairo_stroke(cr);
    cairo_move_to(cr, 16, 21.5);
    cairo_line_to(cr, 16, 25);
    cairo_stroke(cr);
    cairo_destroy(cr);
    // The pixbuf gets its own copy of the pixels, so the surface can go.
    GdkPixbuf* icon = gdk_pixbuf_get_from_surface(surface, 0, 0, pixels, pixels);
    cairo_surface_destroy(surface);
    return icon;
}

}  // namespace murmo::framework::gtk
