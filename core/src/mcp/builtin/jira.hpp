// Jira: search issues by JQL, read, create and update an issue, add a comment, on the
// site of `jira-config.json` (read at every call) with Basic authorization.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "json/value.hpp"
#include "mcp/builtin/http_client.hpp"
#include "mcp/builtin/tool_server.hpp"
#include "mcp/protocol/server_config.hpp"
#include "model/oauth.hpp"

namespace nuvrel_core::mcp::builtin {

class JiraServer : public ToolServer<JiraServer> {
public:
    explicit JiraServer(std::shared_ptr<HttpClient> client)
        : ToolServer({"jira", "Jira (내장)",
                      "Nuvrel 내장 Jira MCP 서버 \u2014 Basic Auth (email:token) 기반 인증"}),
          client_(std::move(client)) {}

protected:
    std::vector<Tool> tools() const override;

private:
    runtime::Task<json::Result<json::JsonValue, BuiltinError>> request(
        std::string method, std::string path, std::optional<json::JsonValue> body,
        bool read_answer = true) const;
    runtime::Task<ToolOutcome> search_issues(ToolArguments args) const;
    runtime::Task<ToolOutcome> get_issue(ToolArguments args) const;
    runtime::Task<ToolOutcome> create_issue(ToolArguments args) const;
    runtime::Task<ToolOutcome> update_issue(ToolArguments args) const;
    runtime::Task<ToolOutcome> add_comment(ToolArguments args) const;

    std::shared_ptr<HttpClient> client_;
};

std::shared_ptr<BuiltinHandler> make_jira_server();
std::shared_ptr<BuiltinHandler> make_jira_server(std::shared_ptr<HttpClient> client);
// "jira-builtin", "Jira".
McpServerConfig jira_builtin_config();

json::Result<model::JiraConfig, BuiltinError> load_jira_config();
// "Basic " and the standard base64 of "{email}:{token}".
std::string jira_basic_auth(const model::JiraConfig& config);
// A document of one paragraph holding one text node with the whole text.
json::JsonValue text_to_adf(std::string_view text);
// The "text" of the nodes two levels down, joined with "\n"; deeper text is not read.
std::string adf_to_text(const json::JsonValue& document);

}  // namespace nuvrel_core::mcp::builtin
