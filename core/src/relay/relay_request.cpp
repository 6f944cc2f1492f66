#include "relay/relay_request.hpp"

#include "relay/hub.hpp"

namespace nuvrel_core::relay {

runtime::Task<RelayResponse> handle_relay_request(RelayRequest request, SharedRelayState state) {
    // Who sent it, before anything else: only a program on this machine (or at the far end
    // of the session's forward, which arrives as loopback too) names a loopback Host, and a
    // web page the user has open could otherwise post here with the browser's help; of pages,
    // only the relay's own origin is let through.
    if (request.hosts.size() != 1 || !is_loopback_host(request.hosts.front()))
        co_return relay_error_response(403, "Forbidden");
    if (request.origins.size() > 1 ||
        (request.origins.size() == 1 && !is_own_origin(request.origins.front(), state->port)))
        co_return relay_error_response(403, "Forbidden");

    std::string_view path = relay_target_path(request.target);
    if (path != "/mcp" && path != "/mcp/") co_return relay_error_response(404, "Not Found");

    if (request.tokens.empty() || !is_usable_token(request.tokens.front()))
        co_return relay_error_response(401, "X-Nuvrel-Token 헤더 필요");
    std::optional<app::RelayTokenInfo> info;
    {
        auto table = co_await state->tokens->lock();
        info = table->find(request.tokens.front());
    }
    if (!info) co_return relay_error_response(401, "유효하지 않은 토큰");

    RelayResponse response;
    if (request.method == "POST")
        response = co_await handle_hub_request(std::move(request.body), std::move(info->session_id),
                                               std::move(state));
    else if (request.method == "GET")
        response = relay_error_response(405, "SSE 스트림은 아직 미지원");
    else
        response = relay_error_response(405, "Method not allowed");
    response.token_accepted = true;
    co_return response;
}

}  // namespace nuvrel_core::relay
