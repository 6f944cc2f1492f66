// The Google provider: authorization-code grant with PKCE (S256) and a loopback redirect,
// refresh, revocation and the account's e-mail address.
//
// The client registration comes from `google-client.json` in the token folder when that
// file holds a valid one, else from the build settings NUVREL_GOOGLE_CLIENT_ID and
// NUVREL_GOOGLE_CLIENT_SECRET. It is read at every use, so a file the user writes while the
// program runs counts at the next sign-in. Neither value is ever logged. Without a client id
// the sign-in fails at once with a text naming the file and its members.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "oauth/provider.hpp"
#include "oauth/settings.hpp"

namespace nuvrel_core::oauth::google {

inline constexpr std::string_view kGoogleProviderId = "google";

class GoogleOAuthProvider final : public OAuthProvider {
public:
    explicit GoogleOAuthProvider(const OAuthSettings& settings);

    std::string id() const override { return std::string(kGoogleProviderId); }
    std::string display_name() const override { return "Google"; }
    std::vector<std::string> scopes() const override { return scopes_; }
    runtime::Task<OAuthResult<OAuthTokens>> authorize(UrlOpener open_url = {}) const override;
    runtime::Task<OAuthResult<OAuthTokens>> refresh(std::string refresh_token) const override;
    runtime::Task<OAuthResult<void>> revoke(std::string token) const override;
    runtime::Task<OAuthResult<std::string>> fetch_user_email(
        std::string access_token) const override;

    // The registration as it stands now.
    std::string client_id() const { return registration().client_id; }
    std::string client_secret() const { return registration().client_secret; }
    const GoogleEndpoints& endpoints() const { return settings_.google; }

private:
    struct Registration {
        std::string client_id;
        std::string client_secret;
        // Why the file gave none, when it exists.
        std::string file_problem;
    };
    Registration registration() const;
    // The sign-in's refusal when there is no client id to sign in with.
    std::optional<OAuthError> missing_registration(const Registration& r) const;
    // The browser's URL for one run.
    std::string authorization_url(const Registration& r, std::string_view redirect_uri,
                                  std::string_view state, std::string_view code_challenge) const;

    OAuthSettings settings_;
    std::vector<std::string> scopes_;
};

}  // namespace nuvrel_core::oauth::google
