/*
 * Answers one JSON-RPC message as an MCP server that stands in front of the servers held in the
 * registry. The body is sorted by read_hub_message; only a call reaches dispatch, which picks a
 * handler by method name and gets back a value or an error with its code. List handlers merge what
 * the servers report, while read and get handlers find the one client that owns the item and
 * forward to it. The shared state is the registry behind its async lock, held for lookups and let
 * go before a server is awaited. No handshake is remembered, so a call is served whether or not
 * initialize came first.
 */
#include "relay/hub.hpp"

#include <map>

#include "json/excerpt.hpp"
#include "json/reader.hpp"
#include "json/schema.hpp"
#include "json/writer.hpp"
#include "log/log.hpp"
#include "mcp/client.hpp"
#include "mcp/protocol/initialize.hpp"
#include "mcp/protocol/jsonrpc.hpp"
#include "mcp/protocol/prompts.hpp"
#include "mcp/protocol/resources.hpp"
#include "mcp/protocol/tools.hpp"
#include "mcp/router.hpp"
#include "program_version.hpp"
#include "relay/hub_message.hpp"
#include "relay/relay_request.hpp"
#include "relay/tools_call.hpp"

namespace nuvrel_core::relay {

namespace {

using json::JsonValue;
using mcp::McpRouterError;

constexpr const char* kRouterLogTarget = "nuvrel_core::mcp::router";
constexpr const char* kInstructions =
    "이 서버는 Nuvrel의 MCP Client Hub입니다. 로컬에 연결된 MCP 서버의 도구와 리소스를 "
    "프록시합니다.";

// The code and message given here end up in the JSON-RPC error object that handle_hub_request
// sends under the call's id.
HubResult fail(std::int64_t code, std::string message) {
    return json::unexpected(HubError{code, std::move(message)});
}

// A server named "files" and the text "Read a file" give "[files] Read a file"; with no text the
// result is still "[files] ", so the origin shows even for an undescribed item.
std::string prefixed(const std::string& server_name, const std::optional<std::string>& text) {
    return "[" + server_name + "] " + text.value_or("");
}

// Takes no params, so every client is offered the same protocol version, whichever one it asked
// for.
HubResult initialize_result() {
    mcp::InitializeResult result;
    result.protocol_version = kHubProtocolVersion;
    result.capabilities.tools = mcp::ToolsCapability{false};
    result.capabilities.resources = mcp::ResourcesCapability{false, false};
    result.capabilities.prompts = mcp::PromptsCapability{false};
    // logging/setLevel is answered; a client that reads capabilities first only sends it when
    // this is there.
    result.capabilities.logging = mcp::LoggingCapability{};
    result.server_info = mcp::ServerInfo{kHubName, std::string(kProgramVersion)};
    result.instructions = kInstructions;
    return json::to_value(result);
}

// Only the description gains the server's name; the tool's own name goes out as the registry
// routed it. The inner scope drops the lock before the result is turned into JSON.
runtime::Task<HubResult> tools_list(SharedRelayState state) {
    mcp::ToolsListResult result;
    {
        auto registry = co_await state->registry->lock();
        for (auto& routed : mcp::list_routed_tools(*registry)) {
            // Moves out the tool member alone, so routed.server_name can still be read on the next
            // line.
            mcp::ToolDefinition tool = std::move(routed.tool);
            tool.description = prefixed(routed.server_name, tool.description);
            result.tools.push_back(std::move(tool));
        }
    }
    co_return json::to_value(result);
}

runtime::Task<HubResult> prompts_list(SharedRelayState state) {
    mcp::PromptsListResult result;
    {
        auto registry = co_await state->registry->lock();
        for (auto& routed : mcp::list_routed_prompts(*registry)) {
            mcp::PromptDefinition prompt = std::move(routed.prompt);
            prompt.description = prefixed(routed.server_name, prompt.description);
            result.prompts.push_back(std::move(prompt));
        }
    }
    co_return json::to_value(result);
}

// Unlike tools and prompts, resources carry no server prefix. A uri reported by two servers is
// listed twice, and resources_read then goes to the first running owner.
runtime::Task<HubResult> resources_list(SharedRelayState state) {
    mcp::ResourcesListResult result;
    {
        auto registry = co_await state->registry->lock();
        for (auto& view : registry->list_servers())
            for (auto& resource : view.resources)
                result.resources.push_back(std::move(resource));
    }
    co_return json::to_value(result);
}

// The running client whose reported resources hold the uri, in the registry's order.
mcp::McpClient::Shared resource_owner(const mcp::McpRegistry& registry, std::string_view uri) {
    for (const auto& view : registry.list_servers()) {
        auto client = registry.get_client(view.config.id);
        // A configured server without a client cannot answer a read, so the search moves on to the
        // next one.
        if (!client) continue;
        for (const auto& resource : client->resources())
            if (resource.uri == uri) return client;
    }
    return nullptr;
}

runtime::Task<HubResult> resources_read(SharedRelayState state, std::optional<JsonValue> params) {
    // Only a missing params stops here; an explicit null counts as present and is left to
    // from_value.
    if (!params) co_return fail(-32602, "params 필요");
    auto read = json::from_value<mcp::ResourceReadParams>(*params);
    if (!read) co_return fail(-32602, "잘못된 파라미터: " + read.error().display());

    // Declared outside the locked scope so that the handle outlives the guard: the read below may
    // wait long on its server, and holding the registry lock meanwhile would stall every other
    // user of it.
    mcp::McpClient::Shared client;
    {
        auto registry = co_await state->registry->lock();
        client = resource_owner(*registry, read->uri);
    }
    if (!client) {
        co_return fail(
            -32002,
            "리소스 읽기 실패: " +
                McpRouterError::of(McpRouterError::Kind::ResourceNotFound, read->uri).display());
    }
    NUVREL_LOG_INFO(kRouterLogTarget, "MCP 리소스 읽기", {"uri", read->uri},
                    {"server", client->config().id});
    auto result = co_await client->read_resource(read->uri);
    // A failed read gets the same -32002 as an unknown uri; only the message tells them apart.
    if (!result) {
        auto error = McpRouterError::of_registry(mcp::McpRegistryError::of_client(result.error()));
        co_return fail(-32002, "리소스 읽기 실패: " + error.display());
    }
    co_return json::to_value(*result);
}

runtime::Task<HubResult> prompts_get(SharedRelayState state, std::optional<JsonValue> params) {
    if (!params) co_return fail(-32602, "params 필요");
    auto get = json::from_value<mcp::PromptGetParams>(*params);
    if (!get) co_return fail(-32602, "잘못된 파라미터: " + get.error().display());

    mcp::McpClient::Shared client;
    {
        auto registry = co_await state->registry->lock();
        // Two steps, since the registry may know which server owns the prompt while no client
        // exists for it; both misses leave client null and are answered as prompt not found.
        if (auto owner = registry->find_prompt_server(get->name))
            client = registry->get_client(*owner);
    }
    if (!client) {
        co_return fail(
            -32603,
            "프롬프트 가져오기 실패: " +
                McpRouterError::of(McpRouterError::Kind::PromptNotFound, get->name).display());
    }
    NUVREL_LOG_INFO(kRouterLogTarget, "MCP 프롬프트 가져오기", {"prompt", get->name},
                    {"server", client->config().id});
    auto result = co_await client->get_prompt(get->name, std::move(get->arguments));
    if (!result) {
        auto error = McpRouterError::of_registry(mcp::McpRegistryError::of_client(result.error()));
        co_return fail(-32603, "프롬프트 가져오기 실패: " + error.display());
    }
    co_return json::to_value(*result);
}

// The method is a reference into the caller's coroutine frame, valid because handle_hub_request
// awaits this task to its end; starting it detached would leave the reference dangling. The other
// arguments are owned here, so each branch may move them on. Names match exactly, and an empty
// method falls through to -32601.
runtime::Task<HubResult> dispatch(const std::string& method, std::optional<JsonValue> params,
                                  std::string caller_session, SharedRelayState state) {
    if (method == "initialize") co_return initialize_result();
    if (method == "ping") co_return JsonValue::object();
    // As small as ping: the hub sends no log messages, so a level has nothing to filter, and it
    // offers no completions.
    if (method == "logging/setLevel") co_return JsonValue::object();
    if (method == "completion/complete")
        co_return JsonValue::object(
            {{"completion", JsonValue::object({{"values", JsonValue::array()}})}});
    if (method == "tools/list") co_return co_await tools_list(std::move(state));
    // The one branch that uses caller_session, which ties the tool call to the session whose token
    // was accepted.
    if (method == "tools/call")
        co_return co_await handle_tools_call(std::move(state), std::move(caller_session),
                                             std::move(params));
    if (method == "prompts/list") co_return co_await prompts_list(std::move(state));
    if (method == "prompts/get")
        co_return co_await prompts_get(std::move(state), std::move(params));
    if (method == "resources/list") co_return co_await resources_list(std::move(state));
    if (method == "resources/read")
        co_return co_await resources_read(std::move(state), std::move(params));
    co_return fail(-32601, "Method not found: " + json::excerpt(method));
}

}  // namespace

runtime::Task<RelayResponse> handle_hub_request(std::string body, std::string caller_session,
                                                SharedRelayState state) {
    HubMessage message = read_hub_message(body);
    // No id can be read from broken JSON, so the error goes out under id 0.
    if (std::holds_alternative<HubParseError>(message))
        co_return relay_jsonrpc_error_response(mcp::JsonRpcId(0), -32700, "Parse error");
    // Whatever its method, a message without an id runs nothing: a tools/call sent that way gets
    // an empty 202 too.
    if (std::holds_alternative<HubNotification>(message)) co_return RelayResponse{202, {}, false};
    // An id such as true is present but unusable, so the reply carries a null id instead of
    // echoing it.
    if (std::holds_alternative<HubInvalidId>(message)) {
        co_return relay_json_response(
            200,
            JsonValue::object(
                {{"error", JsonValue::object({{"code", -32600}, {"message", "Invalid Request"}})},
                 {"id", JsonValue()},
                 {"jsonrpc", "2.0"}}));
    }
    // The three other alternatives have returned above, so this get cannot throw.
    HubCall& call = std::get<HubCall>(message);

    // Params are moved out but call.id is not, as both replies below need it. For example,
    // {"id":7,"method":"foo"} passes through every comparison in dispatch and comes back as error
    // -32601 under id 7.
    auto result = co_await dispatch(call.method, std::move(call.params), std::move(caller_session),
                                    std::move(state));
    if (!result)
        co_return relay_jsonrpc_error_response(call.id, result.error().code,
                                               std::move(result.error().message));
    co_return relay_json_response(200, mcp::JsonRpcResponse::success(call.id, std::move(*result)));
}

}  // namespace nuvrel_core::relay
