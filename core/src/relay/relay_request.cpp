#include "relay/relay_request.hpp"

#include <cctype>

#include "json/writer.hpp"
#include "mcp/protocol/jsonrpc.hpp"
#include "relay/hub.hpp"

namespace nuvrel_core::relay {

namespace json = nuvrel_core::json;

namespace {

bool iequals(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(a[i])) !=
            std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    }
    return true;
}

bool is_digits(std::string_view s) {
    for (char c : s)
        if (c < '0' || c > '9') return false;
    return true;
}

std::string_view target_path(std::string_view target) {
    std::string_view path = target.substr(0, target.find('?'));
    return path.empty() ? std::string_view("/") : path;
}

}  // namespace

bool is_loopback_host(std::string_view host) {
    std::string_view name = host;
    std::string_view port;
    if (host.starts_with('[')) {
        auto close = host.find(']');
        if (close == std::string_view::npos) return false;
        name = host.substr(0, close + 1);
        std::string_view rest = host.substr(close + 1);
        if (!rest.empty()) {
            if (!rest.starts_with(':')) return false;
            port = rest.substr(1);
        }
    } else if (auto colon = host.find(':'); colon != std::string_view::npos) {
        name = host.substr(0, colon);
        port = host.substr(colon + 1);
    }
    if (host.size() > name.size() && (port.empty() || port.size() > 5 || !is_digits(port)))
        return false;
    return iequals(name, "localhost") || name == "127.0.0.1" || name == "[::1]";
}

bool is_usable_token(std::string_view value) {
    for (char c : value) {
        auto b = static_cast<unsigned char>(c);
        if (b != '\t' && (b < 0x20 || b > 0x7E)) return false;
    }
    return true;
}

RelayResponse relay_json_response(unsigned status, const json::JsonValue& body) {
    return RelayResponse{status, json::to_string(body), true};
}

RelayResponse relay_json_response(unsigned status, const mcp::JsonRpcResponse& body) {
    return RelayResponse{status, json::write(body), true};
}

RelayResponse relay_error_response(unsigned status, std::string_view message) {
    return relay_json_response(status, json::JsonValue::object({{"error", message}}));
}

RelayResponse relay_jsonrpc_error_response(const mcp::JsonRpcId& id, std::int64_t code,
                                           std::string message) {
    return relay_json_response(200, mcp::JsonRpcResponse::make_error(id, code, std::move(message)));
}

runtime::Task<RelayResponse> handle_relay_request(RelayRequest request, SharedRelayState state) {
    // Who sent it, before anything else: only a program on this machine (or at the far end
    // of the session's forward, which arrives as loopback too) names a loopback Host, and a
    // web page the user has open could otherwise post here with the browser's help.
    if (request.hosts.size() != 1 || !is_loopback_host(request.hosts.front()))
        co_return relay_error_response(403, "Forbidden");
    if (!request.origins.empty()) co_return relay_error_response(403, "Forbidden");

    std::string_view path = target_path(request.target);
    if (path != "/mcp" && path != "/mcp/") co_return relay_error_response(404, "Not Found");

    if (request.tokens.empty() || !is_usable_token(request.tokens.front()))
        co_return relay_error_response(401, "X-Nuvrel-Token 헤더 필요");
    std::optional<app::RelayTokenInfo> info;
    {
        auto table = co_await state->tokens->lock();
        info = table->find(request.tokens.front());
    }
    if (!info) co_return relay_error_response(401, "유효하지 않은 토큰");

    if (request.method == "POST")
        co_return co_await handle_hub_request(std::move(request.body), std::move(info->session_id),
                                              std::move(state));
    if (request.method == "GET") co_return relay_error_response(405, "SSE 스트림은 아직 미지원");
    co_return relay_error_response(405, "Method not allowed");
}

}  // namespace nuvrel_core::relay
