/*
 * Answers clipboard reads for backends without a display, checks window geometry, and finds the
 * per-application data directory. The WindowBackend clipboard defaults return an ENXIO failure,
 * while its data_directory forwards to app_data_directory, which falls back on home_directory.
 * Failures come back as text in the result.
 */
#include "framework/window_backend.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <sstream>

namespace nuvrel_app_lib {

namespace {

std::filesystem::path home_directory() {
    // An empty HOME counts as unset, so the user's passwd entry is asked next.
    if (const char* home = std::getenv("HOME"); home && *home) return home;
    char buffer[16384];
    passwd entry{};
    passwd* pw = nullptr;
    if (::getpwuid_r(::getuid(), &entry, buffer, sizeof buffer, &pw) == 0 && pw && pw->pw_dir &&
        *pw->pw_dir)
        return pw->pw_dir;
    // With the error code this call reports failure as an empty path instead of throwing;
    // app_data_directory turns that into its error.
    std::error_code ec;
    return std::filesystem::current_path(ec);
}

}  // namespace

platform::ClipboardFilesOutcome WindowBackend::clipboard_files() {
    return platform::clipboard_failure(ENXIO);
}

platform::ClipboardTextOutcome WindowBackend::clipboard_text() {
    return platform::clipboard_text_failure(ENXIO);
}

WindowResult<void> check_window_geometry(const WindowConfig& config) {
    // Both ends are included: 1 and 16384 pass, 0.5 and 16385 do not.
    auto side_ok = [](double v) { return std::isfinite(v) && v >= 1 && v <= kMaxWindowExtent; };
    auto coordinate_ok = [](const std::optional<double>& v) {
        // An absent coordinate passes, so a window may leave its position open.
        return !v || (std::isfinite(*v) && std::fabs(*v) <= kMaxWindowExtent);
    };
    std::ostringstream text;
    if (!side_ok(config.width) || !side_ok(config.height)) {
        text << "window size " << config.width << " x " << config.height
             << " is out of range: each side must be from 1 to " << kMaxWindowExtent
             << " logical pixels";
        return json::unexpected(text.str());
    }
    if (!coordinate_ok(config.x) || !coordinate_ok(config.y)) {
        text << "window position (" << config.x.value_or(0) << ", " << config.y.value_or(0)
             << ") is out of range: each coordinate must be from " << -kMaxWindowExtent << " to "
             << kMaxWindowExtent << " logical pixels";
        return json::unexpected(text.str());
    }
    return {};
}

WindowResult<std::filesystem::path> app_data_directory(std::string_view identifier) {
    std::filesystem::path base;
    // A relative value is ignored: "data" leads to ~/.local/share, not to a folder under the
    // working directory.
    if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg == '/') {
        base = xdg;
    } else {
        base = home_directory();
        if (base.empty()) return json::unexpected(std::string("no home directory"));
        base /= ".local/share";
    }
    // The identifier must be relative, since joining an absolute path would replace the base.
    return base / std::string(identifier);
}

WindowResult<std::filesystem::path> WindowBackend::data_directory(std::string_view identifier) {
    return app_data_directory(identifier);
}

}  // namespace nuvrel_app_lib
