#pragma once
// The desktop window backend: real GTK windows with WebKit views, one per window label.
#include <memory>

#include "framework/window_backend.hpp"

namespace nuvrel_app_lib {

std::unique_ptr<WindowBackend> make_desktop_backend();

}  // namespace nuvrel_app_lib

// The entry of the module the program loads for a window (framework/desktop_module.hpp): a new
// backend, owned by the caller.
extern "C" nuvrel_app_lib::WindowBackend* nuvrel_desktop_backend();
