#pragma once
// Whether OpenGL on this display is drawn in software (Mesa's llvmpipe on a machine without a
// graphics driver, a virtual machine, a remote X server). WebKit composites its pages and draws
// WebGL with OpenGL; drawn in software, that keeps every core busy, and the terminal's WebGL
// renderer reads each frame back. Such a window then draws its pages without OpenGL and offers
// them no WebGL, so the terminal uses its default renderer, which is faster there.
#include <string_view>

namespace nuvrel_app_lib::desktop {

// An OpenGL renderer name that says the drawing is done in software.
bool is_software_gl_renderer(std::string_view name);

// Asked of the display once (GTK thread); no OpenGL at all counts as software.
bool gl_is_drawn_in_software();

}  // namespace nuvrel_app_lib::desktop
