// Notion: search the workspace, read a page as text, create a page in a database and
// change a page's properties, with the token of `notion-token.txt` read at every call.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "json/value.hpp"
#include "mcp/builtin/http_client.hpp"
#include "mcp/builtin/tool_server.hpp"
#include "mcp/protocol/server_config.hpp"

namespace nuvrel_core::mcp::builtin {

inline constexpr const char* kNotionApiBase = "https://api.notion.com/v1";
inline constexpr const char* kNotionVersion = "2022-06-28";

class NotionServer : public ToolServer<NotionServer> {
public:
    // `api_base` is the API root (version 1) every path is appended to.
    explicit NotionServer(std::shared_ptr<HttpClient> client, std::string api_base = kNotionApiBase)
        : ToolServer({"notion", "Notion (내장)",
                      "Nuvrel 내장 Notion MCP 서버 \u2014 Integration Token 기반 인증"}),
          client_(std::move(client)),
          api_base_(std::move(api_base)) {}

protected:
    std::vector<Tool> tools() const override;

private:
    runtime::Task<json::Result<json::JsonValue, BuiltinError>> request(
        std::string method, std::string path, std::string token,
        std::optional<json::JsonValue> body) const;
    runtime::Task<ToolOutcome> search(ToolArguments args) const;
    runtime::Task<ToolOutcome> read_page(ToolArguments args) const;
    runtime::Task<ToolOutcome> create_page(ToolArguments args) const;
    runtime::Task<ToolOutcome> update_page(ToolArguments args) const;

    std::shared_ptr<HttpClient> client_;
    std::string api_base_;
};

std::shared_ptr<BuiltinHandler> make_notion_server();
std::shared_ptr<BuiltinHandler> make_notion_server(std::shared_ptr<HttpClient> client,
                                                   std::string api_base = kNotionApiBase);
// "notion-builtin", "Notion".
McpServerConfig notion_builtin_config();

// A 32-byte id without "-" in the 8-4-4-4-12 form; any other id (or one whose cut
// points fall inside a character) unchanged.
std::string notion_dashed_id(std::string_view id);

}  // namespace nuvrel_core::mcp::builtin
