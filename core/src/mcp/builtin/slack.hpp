// Slack: post a message, search messages, list channels, read a thread or a channel's
// history, with the token of `slack-token.txt` read at every call.
#pragma once

#include <memory>
#include <string>

#include "json/value.hpp"
#include "mcp/builtin/http_client.hpp"
#include "mcp/builtin/tool_server.hpp"
#include "mcp/protocol/server_config.hpp"

namespace nuvrel_core::mcp::builtin {

inline constexpr const char* kSlackApiBase = "https://slack.com/api";

class SlackServer : public ToolServer<SlackServer> {
public:
    // `api_base` is the Web API root every path is appended to.
    explicit SlackServer(std::shared_ptr<HttpClient> client, std::string api_base = kSlackApiBase)
        : ToolServer(
              {"slack", "Slack (내장)", "Nuvrel 내장 Slack MCP 서버 \u2014 Bot Token 기반 인증"}),
          client_(std::move(client)),
          api_base_(std::move(api_base)) {}

protected:
    std::vector<Tool> tools() const override;

private:
    runtime::Task<json::Result<json::JsonValue, BuiltinError>> request(
        std::string method, std::string path, std::string token,
        std::optional<json::JsonValue> body) const;
    runtime::Task<ToolOutcome> send_message(ToolArguments args) const;
    runtime::Task<ToolOutcome> search_messages(ToolArguments args) const;
    runtime::Task<ToolOutcome> list_channels(ToolArguments args) const;
    runtime::Task<ToolOutcome> read_thread(ToolArguments args) const;

    std::shared_ptr<HttpClient> client_;
    std::string api_base_;
};

std::shared_ptr<BuiltinHandler> make_slack_server();
std::shared_ptr<BuiltinHandler> make_slack_server(std::shared_ptr<HttpClient> client,
                                                  std::string api_base = kSlackApiBase);
// "slack-builtin", "Slack".
McpServerConfig slack_builtin_config();

// The answer unchanged when its "ok" is true, else ApiFailed "Slack API 오류: {error}".
json::Result<json::JsonValue, BuiltinError> check_slack_response(json::JsonValue answer);

}  // namespace nuvrel_core::mcp::builtin
