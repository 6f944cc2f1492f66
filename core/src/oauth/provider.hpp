// The interface of an OAuth provider. Implementations are immutable and may be awaited
// from any worker thread at once.
#pragma once

#include <string>
#include <vector>

#include "json/result.hpp"
#include "model/oauth.hpp"
#include "oauth/error.hpp"
#include "oauth/settings.hpp"
#include "runtime/task.hpp"

namespace nuvrel_core::oauth {

using model::OAuthTokens;

template <class T>
using OAuthResult = json::Result<T, OAuthError>;

class OAuthProvider {
public:
    virtual ~OAuthProvider() = default;
    virtual std::string id() const = 0;
    virtual std::string display_name() const = 0;
    virtual std::vector<std::string> scopes() const = 0;
    // The whole authorization flow, browser included; an empty opener means the one the
    // provider was built with.
    virtual runtime::Task<OAuthResult<OAuthTokens>> authorize(UrlOpener open_url = {}) const = 0;
    virtual runtime::Task<OAuthResult<OAuthTokens>> refresh(std::string refresh_token) const = 0;
    virtual runtime::Task<OAuthResult<void>> revoke(std::string token) const = 0;
    virtual runtime::Task<OAuthResult<std::string>> fetch_user_email(
        std::string access_token) const = 0;
};

}  // namespace nuvrel_core::oauth
