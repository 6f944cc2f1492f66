// The copy of the Google connection kept for an external Gmail MCP server, in
// `.gmail-mcp` under the home folder: `credentials.json` (the tokens) and
// `gcp-oauth.keys.json` (the client registration). Both are secrets: the files are 0600
// in a 0700 folder, written whole to a temporary file and renamed into place.
#pragma once

#include <filesystem>

#include "oauth/google/provider.hpp"

namespace nuvrel_core::oauth::google {

// `home` / ".gmail-mcp"; failures are OAuthError::Storage with the system's text.
OAuthResult<void> write_gmail_mcp_credentials(const std::filesystem::path& home,
                                              const OAuthTokens& tokens);
OAuthResult<void> write_gmail_mcp_client_keys(const std::filesystem::path& home,
                                              const GoogleOAuthProvider& provider);
// Removes `credentials.json`; every failure is ignored.
void remove_gmail_mcp_credentials(const std::filesystem::path& home);

std::string gmail_mcp_credentials_text(const OAuthTokens& tokens);
std::string gmail_mcp_client_keys_text(const GoogleOAuthProvider& provider);

}  // namespace nuvrel_core::oauth::google
