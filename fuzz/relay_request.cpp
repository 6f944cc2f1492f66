// Any bytes as they would arrive on a relay connection: the HTTP parser with the relay's
// limits, the checks of the head, the hub's reading of the body, and the error reply the hub
// would write, which must always be JSON that names the same id.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <variant>

#include "json/reader.hpp"
#include "relay/hub_message.hpp"
#include "relay/request_checks.hpp"
#include "relay/request_reader.hpp"
#include "relay/responses.hpp"

namespace relay = nuvrel_core::relay;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view raw(reinterpret_cast<const char*>(data), size);
    relay::RelayLimits limits;
    limits.max_header_bytes = 4096;
    limits.max_body_bytes = 64 * 1024;
    auto request = relay::read_relay_request(raw, limits);
    if (!request) return 0;
    if (request->body.size() > limits.max_body_bytes) std::abort();

    for (const auto& host : request->hosts)
        (void)relay::is_loopback_host(host);
    for (const auto& token : request->tokens)
        if (relay::is_usable_token(token) && token.find_first_of("\r\n") != std::string::npos)
            std::abort();
    std::string_view path = relay::relay_target_path(request->target);
    if (path.empty() || path.find('?') != std::string_view::npos) std::abort();

    auto message = relay::read_hub_message(request->body);
    if (const auto* call = std::get_if<relay::HubCall>(&message)) {
        auto reply = relay::relay_jsonrpc_error_response(call->id, -32601,
                                                         "Method not found: " + call->method);
        auto written = nuvrel_core::json::parse(reply.body);
        if (!written || reply.status != 200) std::abort();
        auto id = nuvrel_core::mcp::JsonRpcId::from_json((*written)["id"]);
        if (!id || !(*id == call->id)) std::abort();
    }
    return 0;
}
