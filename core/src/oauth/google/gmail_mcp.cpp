/*
 * Builds two pretty-printed JSON texts, one from a token set and one from the provider's client
 * registration, and stores each under the home folder. The text builders touch no files of their
 * own; both writers hand the finished text to one helper that prepares the folder and does the
 * write. Removal takes away the token file and leaves the client keys in place.
 */
#include "oauth/google/gmail_mcp.hpp"

#include <sys/stat.h>

#include <system_error>

#include "json/value.hpp"
#include "json/writer.hpp"
#include "model/store.hpp"

namespace nuvrel_core::oauth::google {
namespace {

constexpr std::string_view kFolder = ".gmail-mcp";

OAuthResult<void> write_secret_file(const std::filesystem::path& home, std::string_view name,
                                    std::string_view text) {
    auto dir = home / kFolder;
    std::error_code ec;
    // An existing folder is not an error here, so repeated writes pass; the chmod then narrows the
    // mode whether the folder is new or old.
    std::filesystem::create_directories(dir, ec);
    if (ec) return json::unexpected(OAuthError::storage(model::os_error_text(ec.value())));
    ::chmod(dir.c_str(), 0700);
    auto written = model::write_store_file(dir, name, text, {.secret = true});
    if (!written) return json::unexpected(OAuthError::storage(written.error().text()));
    return {};
}

}  // namespace

std::string gmail_mcp_credentials_text(const OAuthTokens& tokens) {
    // expires_at counts seconds and the file holds milliseconds: 1700000000 is written as
    // 1700000000000.
    auto v = json::JsonValue::object({
        {"access_token", tokens.access_token},
        {"expiry_date", json::JsonValue::from_u64(tokens.expires_at * 1000)},
        {"refresh_token", tokens.refresh_token},
        {"token_type", "Bearer"},
    });
    return json::to_string_pretty(v);
}

std::string gmail_mcp_client_keys_text(const GoogleOAuthProvider& provider) {
    auto installed = json::JsonValue::object({
        {"auth_uri", provider.endpoints().auth_url},
        {"client_id", provider.client_id()},
        {"client_secret", provider.client_secret()},
        {"redirect_uris", json::JsonValue::array({"http://localhost"})},
        {"token_uri", provider.endpoints().token_url},
    });
    // The outer "installed" member is how Google's client files mark a desktop-app registration.
    return json::to_string_pretty(json::JsonValue::object({{"installed", installed}}));
}

OAuthResult<void> write_gmail_mcp_credentials(const std::filesystem::path& home,
                                              const OAuthTokens& tokens) {
    return write_secret_file(home, "credentials.json", gmail_mcp_credentials_text(tokens));
}

OAuthResult<void> write_gmail_mcp_client_keys(const std::filesystem::path& home,
                                              const GoogleOAuthProvider& provider) {
    return write_secret_file(home, "gcp-oauth.keys.json", gmail_mcp_client_keys_text(provider));
}

void remove_gmail_mcp_credentials(const std::filesystem::path& home) {
    std::error_code ec;
    // The error_code overload does not throw, so a file that is already gone needs no check first.
    std::filesystem::remove(home / kFolder / "credentials.json", ec);
}

}  // namespace nuvrel_core::oauth::google
