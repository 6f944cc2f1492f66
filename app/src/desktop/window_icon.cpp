#include "desktop/window_icon.hpp"

#include <gtk/gtk.h>

namespace nuvrel_app_lib::desktop {

void set_default_window_icon(const std::array<std::uint8_t, 32 * 32 * 4>& rgba) {
    // The pixbuf keeps its own copy: the packaged image is not required to outlive it.
    GBytes* bytes = g_bytes_new(rgba.data(), rgba.size());
    GdkPixbuf* icon = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, 32, 32, 32 * 4);
    g_bytes_unref(bytes);
    if (!icon) return;
    gtk_window_set_default_icon(icon);
    g_object_unref(icon);
}

}  // namespace nuvrel_app_lib::desktop
