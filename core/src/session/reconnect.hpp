// What an SSH session actor needs to reconnect by itself.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "model/gateway.hpp"
#include "model/requests.hpp"

namespace nuvrel_core::session {

// The gateway a session was opened through: it reconnects the same way, never directly.
struct ReconnectGateway {
    model::GatewayConnectionType connection_type = model::GatewayConnectionType::TcpProxy;
    std::string host;
    std::uint16_t port = 0;
    // proxy_jump: the gateway's own login, resolved when the session was created.
    std::string username;
    model::AuthMethod auth;
};

struct ReconnectConfig {
    std::string host;
    std::uint16_t port = 22;
    std::string username;
    model::AuthMethod auth;
    std::uint32_t cols = 80;
    std::uint32_t rows = 24;
    std::uint32_t max_attempts = 5;
    std::optional<ReconnectGateway> gateway;
};

}  // namespace nuvrel_core::session
