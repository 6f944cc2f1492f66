// OAuth token files, the OAuth status result, and the service credential files.
// Every one of these holds or describes a secret: never log their contents.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "json/schema.hpp"

namespace nuvrel_core::model {

struct OAuthTokens {
    std::string access_token;
    std::string refresh_token;  // empty when none was granted
    uint64_t expires_at = 0;    // Unix seconds
    std::optional<std::string> email;
    std::vector<std::string> granted_scopes;

    bool operator==(const OAuthTokens&) const = default;
};

// {"status":"connected",...} or {"status":"disconnected"}.
struct OAuthStatus {
    enum class Kind : uint8_t { Connected, Disconnected };
    Kind kind = Kind::Disconnected;
    std::string email;  // Connected
    uint64_t expires_at = 0;
    std::vector<std::string> granted_scopes;

    static OAuthStatus disconnected() { return {}; }
    // The email falls back to "unknown" when the tokens carry none.
    static OAuthStatus connected(const OAuthTokens& t) {
        OAuthStatus s;
        s.kind = Kind::Connected;
        s.email = t.email.value_or("unknown");
        s.expires_at = t.expires_at;
        s.granted_scopes = t.granted_scopes;
        return s;
    }
    bool operator==(const OAuthStatus&) const = default;
};

struct GoogleClientCredentials {
    std::string client_id;
    std::string client_secret;
    bool operator==(const GoogleClientCredentials&) const = default;
};

struct JiraConfig {
    std::string url;
    std::string email;
    std::string token;
    bool operator==(const JiraConfig&) const = default;
};

// The token file's text (pretty layout).
std::string serialize_oauth_tokens(const OAuthTokens& t);
// The result of oauth_status (compact layout).
std::string serialize_oauth_status(const OAuthStatus& s);

}  // namespace nuvrel_core::model

namespace nuvrel_core::json {

template <>
struct Record<model::OAuthTokens> {
    using T = model::OAuthTokens;
    static constexpr std::string_view name = "OAuthTokens";
    static constexpr auto members = std::make_tuple(
        field("access_token", &T::access_token), field("refresh_token", &T::refresh_token),
        field("expires_at", &T::expires_at), field("email", &T::email),
        field("granted_scopes", &T::granted_scopes, defaulted));
};

template <>
struct InternalEnum<model::OAuthStatus> {
    using T = model::OAuthStatus;
    static constexpr std::string_view name = "OAuthStatus";
    static constexpr std::string_view tag = "status";
    static constexpr auto variants = std::make_tuple(
        struct_variant("connected", "OAuthStatus::Connected", field("email", &T::email),
                       field("expires_at", &T::expires_at),
                       field("granted_scopes", &T::granted_scopes)),
        unit("disconnected"));
};

template <>
struct Record<model::GoogleClientCredentials> {
    using T = model::GoogleClientCredentials;
    static constexpr std::string_view name = "GoogleClientCredentials";
    static constexpr auto members = std::make_tuple(field("client_id", &T::client_id),
                                                    field("client_secret", &T::client_secret));
};

template <>
struct Record<model::JiraConfig> {
    using T = model::JiraConfig;
    static constexpr std::string_view name = "JiraConfig";
    static constexpr auto members = std::make_tuple(
        field("url", &T::url), field("email", &T::email), field("token", &T::token));
};

}  // namespace nuvrel_core::json
