// The Google provider: authorization-code grant with PKCE (S256) and a loopback redirect,
// refresh, revocation and the account's e-mail address.
//
// The client registration comes from `google-client.json` in the token folder when that
// file holds a valid one, else from the build settings NUVREL_GOOGLE_CLIENT_ID and
// NUVREL_GOOGLE_CLIENT_SECRET. Neither value is ever logged.
#pragma once

#include <string>
#include <vector>

#include "oauth/provider.hpp"
#include "oauth/settings.hpp"

namespace nuvrel_core::oauth::google {

inline constexpr std::string_view kGoogleProviderId = "google";

class GoogleOAuthProvider final : public OAuthProvider {
public:
    // Reads `<config_dir>/oauth/google-client.json`; never fails.
    explicit GoogleOAuthProvider(const OAuthSettings& settings);

    std::string id() const override { return std::string(kGoogleProviderId); }
    std::string display_name() const override { return "Google"; }
    std::vector<std::string> scopes() const override { return scopes_; }
    runtime::Task<OAuthResult<OAuthTokens>> authorize(UrlOpener open_url = {}) const override;
    runtime::Task<OAuthResult<OAuthTokens>> refresh(std::string refresh_token) const override;
    runtime::Task<OAuthResult<void>> revoke(std::string token) const override;
    runtime::Task<OAuthResult<std::string>> fetch_user_email(
        std::string access_token) const override;

    const std::string& client_id() const { return client_id_; }
    const std::string& client_secret() const { return client_secret_; }
    const GoogleEndpoints& endpoints() const { return settings_.google; }

    // The browser's URL for one run.
    std::string authorization_url(std::string_view redirect_uri, std::string_view state,
                                  std::string_view code_challenge) const;

private:
    OAuthSettings settings_;
    std::vector<std::string> scopes_;
    std::string client_id_;
    std::string client_secret_;
};

}  // namespace nuvrel_core::oauth::google
