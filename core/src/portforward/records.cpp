/*
 * Turns a bind policy's text into the ports to try and fills in the first record of a forward,
 * with no socket work and no state kept.
 */
#include "portforward/records.hpp"

#include <fmt/format.h>

namespace nuvrel_core::portforward {

model::BindPolicy parse_bind_policy(const std::optional<std::string>& text) {
    if (!text) return model::BindPolicy::FallbackNext;
    if (*text == "exact") return model::BindPolicy::Exact;
    if (*text == "random" || *text == "random_ephemeral") return model::BindPolicy::RandomEphemeral;
    return model::BindPolicy::FallbackNext;
}

std::vector<std::uint16_t> candidate_ports(model::BindPolicy policy, std::uint16_t requested) {
    switch (policy) {
        case model::BindPolicy::Exact:
            return {requested};
        case model::BindPolicy::RandomEphemeral:
            return {0};
        case model::BindPolicy::FallbackNext:
            // Only the fallback policy goes on to build a list below.
            break;
    }
    std::vector<std::uint16_t> ports;
    ports.reserve(kFallbackPorts);
    // The sum is taken in size_t and then cut to 16 bits: 65530 gives 65530 to 65535, then 0, 1, 2
    // and 3. The 0 in such a list asks the system for a port when bound.
    for (std::size_t i = 0; i < kFallbackPorts; ++i)
        ports.push_back(static_cast<std::uint16_t>(requested + i));  // wraps modulo 65536
    return ports;
}

std::string suggested_url(std::uint16_t port) {
    return fmt::format("http://{}:{}", kLocalHost, port);
}

model::PortForward new_port_forward(std::string id, std::string session_id,
                                    std::uint16_t local_port, std::string remote_host,
                                    std::uint16_t remote_port, model::BindPolicy policy) {
    model::PortForward forward;
    forward.id = std::move(id);
    forward.session_id = std::move(session_id);
    forward.local_host = kLocalHost;
    forward.local_port = local_port;
    forward.remote_host = std::move(remote_host);
    forward.remote_port = remote_port;
    forward.status = model::ForwardStatus(model::ForwardStatus::Kind::Requested);
    forward.policy = policy;
    forward.suggested_url = suggested_url(local_port);
    return forward;
}

}  // namespace nuvrel_core::portforward
