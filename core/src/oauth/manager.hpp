// OAuthManager: the providers and their token files (`<config>/oauth/<id>.json`, 0600 in
// a 0700 folder, written whole to a temporary file and renamed). Immutable once built and
// shared without a lock; the files are read at every use.
//
//   auto oauth = OAuthManager::create({.config_dir = dir, .open_url = open_in_browser});
//   auto token = co_await oauth->valid_access_token("google");   // refreshes when due
//   if (!token) return BuiltinError::auth_required(token.error().display());
#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/oauth.hpp"
#include "oauth/provider.hpp"
#include "oauth/settings.hpp"

namespace nuvrel_core::oauth {

using model::OAuthStatus;

struct OAuthProviderInfo {
    std::string id;
    std::string display_name;
};

// Refresh when the token expires within this many seconds.
inline constexpr std::uint64_t kRefreshMarginSeconds = 300;

class OAuthManager {
public:
    // One provider, "google". Nothing is created on disk.
    static std::shared_ptr<const OAuthManager> create(OAuthSettings settings);
    // The same with a provider table of the caller's (tests).
    OAuthManager(OAuthSettings settings,
                 std::map<std::string, std::shared_ptr<const OAuthProvider>> providers);

    const OAuthSettings& settings() const { return settings_; }

    std::vector<OAuthProviderInfo> list_providers() const;
    OAuthResult<OAuthStatus> status(std::string_view provider_id) const;

    json::Result<std::optional<OAuthTokens>, std::string> load_tokens(
        std::string_view provider_id) const;
    json::Result<void, std::string> save_tokens(std::string_view provider_id,
                                                const OAuthTokens& tokens) const;
    json::Result<void, std::string> delete_tokens(std::string_view provider_id) const;

    // The browser opens through `open_url`, else through the settings' opener.
    runtime::Task<OAuthResult<OAuthTokens>> connect(std::string provider_id,
                                                    UrlOpener open_url = {}) const;
    runtime::Task<OAuthResult<void>> disconnect(std::string provider_id) const;
    runtime::Task<OAuthResult<std::string>> valid_access_token(std::string provider_id) const;

private:
    OAuthResult<std::shared_ptr<const OAuthProvider>> provider(std::string_view id) const;
    std::filesystem::path gmail_home() const;

    OAuthSettings settings_;
    std::filesystem::path oauth_dir_;
    std::map<std::string, std::shared_ptr<const OAuthProvider>> providers_;
};

using SharedOAuthManager = std::shared_ptr<const OAuthManager>;

// Splits at runs of Unicode white space; no empty elements.
std::vector<std::string> split_scopes(std::string_view text);

}  // namespace nuvrel_core::oauth
