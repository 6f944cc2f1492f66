// Gateways: TCP proxies and SSH jump hosts sessions pass through. The secret sits
// in the credential store under "gateway_" + id; the record only says whether.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "json/schema.hpp"

namespace nuvrel_core::model {

// Describes one saved gateway and how it maps to JSON. The profile is plain data, and the Record
// and Enum specialisations below tie its members to their JSON keys and texts, so a new member
// needs an entry there as well as in the struct.
enum class GatewayConnectionType : uint8_t { TcpProxy, ProxyJump };

struct GatewayProfile {
    // The credential store key is built from this, so a changed id no longer leads to the stored
    // secret.
    std::string id;
    std::string name;
    std::string host;
    uint16_t port = 0;
    std::optional<std::string> username;
    std::string auth_type;
    std::optional<std::string> key_path;
    GatewayConnectionType connection_type = GatewayConnectionType::TcpProxy;
    bool credential_stored = false;
    std::optional<uint64_t> created_at;

    // Compares every member, so two gateways to the same host and port still differ if their ids
    // do.
    bool operator==(const GatewayProfile&) const = default;
};

}  // namespace nuvrel_core::model

namespace nuvrel_core::json {

template <>
struct Enum<model::GatewayConnectionType> {
    static constexpr std::string_view name = "GatewayConnectionType";
    // Texts stand in enumerator order: "tcp_proxy" for TcpProxy, "proxy_jump" for ProxyJump.
    static constexpr std::array<std::string_view, 2> names = {"tcp_proxy", "proxy_jump"};
};

template <>
struct Record<model::GatewayProfile> {
    using T = model::GatewayProfile;
    static constexpr std::string_view name = "GatewayProfile";
    static constexpr auto members = std::make_tuple(
        field("id", &T::id), field("name", &T::name), field("host", &T::host),
        field("port", &T::port), field("username", &T::username), field("auth_type", &T::auth_type),
        field("key_path", &T::key_path), field("connection_type", &T::connection_type),
        field("credential_stored", &T::credential_stored, defaulted),
        field("created_at", &T::created_at));
};

}  // namespace nuvrel_core::json
