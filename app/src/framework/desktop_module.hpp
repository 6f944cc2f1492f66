#pragma once
// The desktop window backend (GTK and WebKitGTK) is a shared object the program carries inside
// its own file and loads only to open a window, so serve mode never loads those libraries. One
// file holds both halves: replacing the program file (an update) cannot pair a program with a
// backend of another build.
#include <cstddef>
#include <memory>
#include <span>
#include <string>

#include "framework/window_backend.hpp"
#include "json/result.hpp"

namespace nuvrel_app_lib {

// The module's entry, exported by the shared object under this name:
//   extern "C" WindowBackend* nuvrel_desktop_backend();   // owned by the caller
inline constexpr const char* kDesktopBackendEntry = "nuvrel_desktop_backend";

// Loads the module from its bytes (it stays loaded for the life of the process) and makes the
// backend. The error names what failed, with the loader's reason.
json::Result<std::unique_ptr<WindowBackend>, std::string> load_desktop_backend(
    std::span<const std::byte> module);

}  // namespace nuvrel_app_lib
