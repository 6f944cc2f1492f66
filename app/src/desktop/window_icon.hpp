#pragma once
// The application icon of every window the program opens, from the packaged 32 x 32 image.
#include <array>
#include <cstdint>

namespace nuvrel_app_lib::desktop {

// Call on the GTK thread after GTK is initialised, before the first window is built.
void set_default_window_icon(const std::array<std::uint8_t, 32 * 32 * 4>& rgba);

}  // namespace nuvrel_app_lib::desktop
