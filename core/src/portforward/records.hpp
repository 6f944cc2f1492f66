// Port forward records: how a bind policy is read from the page's text, which local ports a
// policy asks for, and a fresh record.
//
//   auto policy = parse_bind_policy(std::optional<std::string>("exact"));   // Exact
//   auto ports = candidate_ports(policy, 8080);                              // {8080}
//   auto record = new_port_forward(id, session_id, ports.front(), "127.0.0.1", 80, policy);
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "model/session.hpp"

namespace nuvrel_core::portforward {

inline constexpr const char* kLocalHost = "127.0.0.1";
// Ports a FallbackNext policy lists, the requested one first.
inline constexpr std::size_t kFallbackPorts = 10;

// "exact" is Exact, "random" and "random_ephemeral" are RandomEphemeral (whole text, case
// sensitive); anything else and no text are FallbackNext.
model::BindPolicy parse_bind_policy(const std::optional<std::string>& text);

// The local ports to bind, in order: [p] for Exact, p..p+9 (wrapping after 65535) for
// FallbackNext, [0] (the system chooses) for RandomEphemeral.
std::vector<std::uint16_t> candidate_ports(model::BindPolicy policy, std::uint16_t requested);

// "http://127.0.0.1:{port}".
std::string suggested_url(std::uint16_t port);

// Status Requested, no label, the suggested URL of `local_port`.
model::PortForward new_port_forward(std::string id, std::string session_id,
                                    std::uint16_t local_port, std::string remote_host,
                                    std::uint16_t remote_port, model::BindPolicy policy);

}  // namespace nuvrel_core::portforward
