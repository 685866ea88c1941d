#pragma once
// RAII owners for GLib and GObject references.

#include <glib-object.h>

#include <memory>

namespace murmo::framework::gtk {

struct GObjectUnref {
    void operator()(gpointer object) const {
        if (object) g_object_unref(object);
    }
};
template <class T>
using GObjectOwner = std::unique_ptr<T, GObjectUnref>;

struct GFree {
    void operator()(gpointer memory) const { g_free(memory); }
};
using GCharOwner = std::unique_ptr<gchar, GFree>;

}  // namespace murmo::framework::gtk
