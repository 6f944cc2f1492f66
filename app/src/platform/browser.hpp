#pragma once
// Opening web addresses in the user's default browser: only absolute http and https URLs,
// handed to the desktop's default handler directly (no shell is involved).
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace nuvrel_app_lib::platform {

// Why `url` may not be opened, or nothing when it is an absolute http(s) URL with a host.
std::optional<std::string> browser_url_refusal(std::string_view url);

// Hands a checked URL to the system; returns the system's error text, or nothing on success.
using UrlLauncher = std::function<std::optional<std::string>(const std::string& url)>;

// The desktop's default handler for the URL's scheme.
UrlLauncher default_url_launcher();

// Checks and opens; the error is the whole command text "브라우저 열기 실패: {}".
std::optional<std::string> open_in_browser(std::string_view url, const UrlLauncher& launcher);

}  // namespace nuvrel_app_lib::platform

namespace nuvrel_app_lib {

// Managed state that replaces the desktop's default URL handler (tests and embedders hand
// it to Builder::manage); without it the desktop's default handler opens the address.
struct BrowserLauncher {
    platform::UrlLauncher launch;
};

// Managed in serve mode, where the program has no desktop of its own to open a browser on: an
// address the core has to show in a browser (the Google sign-in) goes to the page instead,
// which opens it in a new tab.
struct PageOpensBrowser {};

}  // namespace nuvrel_app_lib
