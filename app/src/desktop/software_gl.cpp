#include "desktop/software_gl.hpp"

// epoxy's header first: it must come before any other OpenGL header.
#include <epoxy/gl.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <optional>
#include <string>

namespace nuvrel_app_lib::desktop {
namespace {

std::string lower(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

// The renderer of a GL context made for a window that is realized, never shown; none when the
// display offers no OpenGL.
std::optional<std::string> display_gl_renderer() {
    GtkWidget* probe = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_widget_realize(probe);
    std::optional<std::string> name;
    GError* error = nullptr;
    GdkGLContext* context = gdk_window_create_gl_context(gtk_widget_get_window(probe), &error);
    if (context && gdk_gl_context_realize(context, &error)) {
        gdk_gl_context_make_current(context);
        if (const auto* text = reinterpret_cast<const char*>(glGetString(GL_RENDERER))) name = text;
        gdk_gl_context_clear_current();
    }
    if (error) g_error_free(error);
    if (context) g_object_unref(context);
    gtk_widget_destroy(probe);
    return name;
}

}  // namespace

bool is_software_gl_renderer(std::string_view name) {
    static constexpr std::array<std::string_view, 5> kSoftware = {
        "llvmpipe", "softpipe", "swrast", "swiftshader", "software rasterizer"};
    const std::string text = lower(name);
    return std::any_of(kSoftware.begin(), kSoftware.end(),
                       [&](std::string_view s) { return text.find(s) != std::string::npos; });
}

bool gl_is_drawn_in_software() {
    static const bool software = [] {
        const auto name = display_gl_renderer();
        return !name || is_software_gl_renderer(*name);
    }();
    return software;
}

}  // namespace nuvrel_app_lib::desktop
