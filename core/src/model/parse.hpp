// Parse-from-text operations for files other subsystems own and for web-service
// replies. Each is the record's text reader: whitespace around the value is
// allowed, anything else after it is "trailing characters".
#pragma once

#include <string_view>

#include "json/reader.hpp"
#include "json/result.hpp"
#include "model/audit.hpp"
#include "model/known_hosts.hpp"
#include "model/oauth.hpp"

namespace nuvrel_core::model {

// A reply body taken as it comes: UTF-8 is checked only inside strings.
json::Result<json::JsonValue, json::JsonError> parse_json_value(std::string_view bytes);
json::Result<KnownHostsData, json::JsonError> parse_known_hosts(std::string_view text);
json::Result<AuditEntry, json::JsonError> parse_audit_entry(std::string_view text);
json::Result<OAuthTokens, json::JsonError> parse_oauth_tokens(std::string_view text);
json::Result<GoogleClientCredentials, json::JsonError> parse_google_client_credentials(
    std::string_view text);
json::Result<JiraConfig, json::JsonError> parse_jira_config(std::string_view text);

}  // namespace nuvrel_core::model
