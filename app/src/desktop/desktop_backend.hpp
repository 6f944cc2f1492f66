#pragma once
// The desktop window backend: real GTK windows with WebKit views, one per window label.
#include <memory>

#include "framework/window_backend.hpp"

namespace nuvrel_app_lib {

std::unique_ptr<WindowBackend> make_desktop_backend();

}  // namespace nuvrel_app_lib
