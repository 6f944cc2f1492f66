// What the OAuth subsystem is built from. Production uses the defaults; tests point the
// endpoints at a loopback server, inject the browser and fix the clock.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace nuvrel_core::oauth {

struct GoogleEndpoints {
    std::string auth_url = "https://accounts.google.com/o/oauth2/v2/auth";
    std::string token_url = "https://oauth2.googleapis.com/token";
    std::string revoke_url = "https://oauth2.googleapis.com/revoke";
    std::string userinfo_url = "https://www.googleapis.com/oauth2/v2/userinfo";
};

// Opens the URL in the user's default browser; an error text when that fails.
using UrlOpener = std::function<std::optional<std::string>(std::string_view url)>;

// Whole seconds since the Unix epoch.
using Clock = std::function<std::int64_t()>;
std::int64_t system_now_seconds();

// Every member has a default, so a designated initializer names only what it sets.
struct OAuthSettings {
    // The configuration directory; token files live in its folder "oauth".
    std::filesystem::path config_dir{};
    // The folder that holds ".gmail-mcp"; none means the user's home, looked up per call.
    std::optional<std::filesystem::path> gmail_home{};
    GoogleEndpoints google{};
    UrlOpener open_url{};
    std::chrono::milliseconds redirect_timeout{std::chrono::seconds(120)};
    Clock now = system_now_seconds;
};

}  // namespace nuvrel_core::oauth
