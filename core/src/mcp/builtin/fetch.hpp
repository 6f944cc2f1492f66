// HTTP Fetch: a web page as text (`fetch_url`) and a JSON API call (`fetch_json`).
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "mcp/builtin/http_client.hpp"
#include "mcp/builtin/tool_server.hpp"
#include "mcp/protocol/server_config.hpp"

namespace nuvrel_core::mcp::builtin {

class HttpFetchServer : public ToolServer<HttpFetchServer> {
public:
    explicit HttpFetchServer(std::shared_ptr<HttpClient> client)
        : ToolServer({"fetch", "HTTP Fetch (내장)", "Nuvrel 내장 HTTP Fetch MCP 서버"}),
          client_(std::move(client)) {}

protected:
    std::vector<Tool> tools() const override;
    runtime::Task<std::optional<ToolOutcome>> run_unasked(std::string name,
                                                          ToolArguments arguments) const override;

private:
    // None only with `public_only`, when an address that is not public would have been reached.
    runtime::Task<std::optional<ToolOutcome>> fetch_url(const ToolArguments& args,
                                                        bool public_only) const;
    runtime::Task<ToolOutcome> fetch_page(ToolArguments args) const;
    runtime::Task<ToolOutcome> fetch_json(ToolArguments args) const;
    std::shared_ptr<HttpClient> client_;
};

// With the client of its own: 30 s per request, at most 10 redirects.
std::shared_ptr<BuiltinHandler> make_http_fetch_server();
std::shared_ptr<BuiltinHandler> make_http_fetch_server(std::shared_ptr<HttpClient> client);
// "fetch-builtin", "HTTP Fetch".
McpServerConfig fetch_builtin_config();

// Scripts, styles and tags removed, runs of three or more line feeds made two, trimmed.
std::string html_to_text(std::string_view html);
// Unicode White_Space removed from both ends.
std::string trim_unicode_space(std::string_view text);

}  // namespace nuvrel_core::mcp::builtin
