#pragma once
// The packaged configuration the framework is built from: identity, configured windows,
// security settings, embedded files, icon and update settings. Built once, then immutable.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "framework/app_version.hpp"
#include "framework/csp.hpp"
#include "framework/embedded_assets.hpp"
#include "framework/permissions.hpp"
#include "json/value.hpp"

namespace nuvrel_app_lib {

using nuvrel_core::json::JsonValue;

struct SemVer {
    std::uint64_t major = 0, minor = 0, patch = 0;
    bool operator==(const SemVer&) const = default;
};

// "MAJOR.MINOR.PATCH" with no leading zeros; nullopt otherwise.
std::optional<SemVer> parse_semver(std::string_view text);

// One window definition. Sizes and positions are logical pixels; every member left at its
// default is what the framework gives a window definition that leaves it out.
struct WindowConfig {
    std::string label = "main";
    std::string url = "index.html";  // a page of the embedded files
    std::string title;
    bool create = true;
    double width = 800, height = 600;
    std::optional<double> x, y;
    bool center = false;
    std::optional<double> min_width, min_height, max_width, max_height;
    bool visible = true;
    bool focus = true;
    bool focusable = true;
    bool resizable = true;
    bool maximizable = true, minimizable = true, closable = true;
    bool decorations = true;
    bool shadow = true;
    bool transparent = false;
    bool fullscreen = false, maximized = false;
    bool always_on_top = false, always_on_bottom = false;
    bool skip_taskbar = false;
    bool content_protected = false;
    bool drag_drop_enabled = true;
    bool incognito = false;
    bool zoom_hotkeys_enabled = false;
    bool javascript_disabled = false;
};

struct PackageInfo {
    std::string product_name;
    std::string version;
    std::vector<std::string> authors;
    std::string description;
    std::string crate_name;
};

struct AppContext {
    std::string product_name;
    std::string identifier;
    std::string version;
    SemVer semver;
    PackageInfo package;
    std::vector<WindowConfig> windows;
    ContentSecurityPolicy csp;
    PermissionTable permissions;
    const EmbeddedAssets* assets = nullptr;
    // 32 x 32 RGBA, uncompressed.
    std::array<std::uint8_t, 32 * 32 * 4> default_window_icon{};
    // Plugin settings by plugin name ("updater": {"endpoints": [...], "pubkey": "..."}).
    JsonValue plugins = JsonValue::object();
    std::string dev_url;
    std::string frontend_dist;
};

// The program's packaged context (identity com.kolvane.nuvrel, the project's version
// kAppVersion, the main window). Throws std::runtime_error when one of its fixed constants does not parse.
AppContext build_app_context(const EmbeddedAssets& assets);

}  // namespace nuvrel_app_lib
