/*
 * Gives each record type a named function that turns text into it. Each one fixes the type for
 * json::read, except parse_json_value, which calls json::parse and yields a generic value. Bad
 * input is reported through the JsonError side of the Result.
 */
#include "model/parse.hpp"

namespace nuvrel_core::model {

json::Result<json::JsonValue, json::JsonError> parse_json_value(std::string_view bytes) {
    return json::parse(bytes);
}
json::Result<KnownHostsData, json::JsonError> parse_known_hosts(std::string_view text) {
    return json::read<KnownHostsData>(text);
}
json::Result<AuditEntry, json::JsonError> parse_audit_entry(std::string_view text) {
    return json::read<AuditEntry>(text);
}
json::Result<OAuthTokens, json::JsonError> parse_oauth_tokens(std::string_view text) {
    return json::read<OAuthTokens>(text);
}
json::Result<GoogleClientCredentials, json::JsonError> parse_google_client_credentials(
    std::string_view text) {
    return json::read<GoogleClientCredentials>(text);
}
json::Result<JiraConfig, json::JsonError> parse_jira_config(std::string_view text) {
    return json::read<JiraConfig>(text);
}

}  // namespace nuvrel_core::model
