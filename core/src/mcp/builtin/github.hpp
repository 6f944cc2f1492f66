// GitHub: search repositories and issues, read an issue with its comments, create an
// issue, list pull requests, with the token of `github-token.txt` read at every call.
#pragma once

#include <memory>
#include <string>

#include "json/value.hpp"
#include "mcp/builtin/http_client.hpp"
#include "mcp/builtin/tool_server.hpp"
#include "mcp/protocol/server_config.hpp"

namespace nuvrel_core::mcp::builtin {

inline constexpr const char* kGitHubApiBase = "https://api.github.com";

class GitHubServer : public ToolServer<GitHubServer> {
public:
    // `api_base` is the REST API origin every path is appended to.
    explicit GitHubServer(std::shared_ptr<HttpClient> client, std::string api_base = kGitHubApiBase)
        : ToolServer({"github", "GitHub (내장)",
                      "Nuvrel 내장 GitHub MCP 서버 \u2014 Personal Access Token 기반 인증"}),
          client_(std::move(client)),
          api_base_(std::move(api_base)) {}

protected:
    std::vector<Tool> tools() const override;

private:
    runtime::Task<json::Result<json::JsonValue, BuiltinError>> request(
        std::string method, std::string path, std::string token,
        std::optional<json::JsonValue> body) const;
    runtime::Task<ToolOutcome> search(ToolArguments args, bool issues) const;
    runtime::Task<ToolOutcome> search_repos(ToolArguments args) const;
    runtime::Task<ToolOutcome> search_issues(ToolArguments args) const;
    runtime::Task<ToolOutcome> get_issue(ToolArguments args) const;
    runtime::Task<ToolOutcome> create_issue(ToolArguments args) const;
    runtime::Task<ToolOutcome> list_prs(ToolArguments args) const;

    std::shared_ptr<HttpClient> client_;
    std::string api_base_;
};

// With a client of its own that sends User-Agent "nuvrel".
std::shared_ptr<BuiltinHandler> make_github_server();
std::shared_ptr<BuiltinHandler> make_github_server(std::shared_ptr<HttpClient> client,
                                                   std::string api_base = kGitHubApiBase);
// "github-builtin", "GitHub".
McpServerConfig github_builtin_config();

}  // namespace nuvrel_core::mcp::builtin
