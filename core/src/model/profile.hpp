// Saved SSH profiles and their automatic forward rules. No secret is held here:
// passwords and passphrases live in the credential store under the profile id.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "json/schema.hpp"

namespace nuvrel_core::model {

struct AutoForwardRule {
    uint16_t local_port = 0;
    std::string remote_host;
    uint16_t remote_port = 0;

    bool operator==(const AutoForwardRule&) const = default;
};

struct SessionProfile {
    std::string id;
    std::string name;
    std::string host;
    uint16_t port = 0;
    std::string username;
    // "password" or "key_file" as the page writes it; stored unchanged.
    std::string auth_type;
    std::optional<std::string> key_path;
    bool credential_stored = false;
    std::vector<AutoForwardRule> auto_forwards;
    std::optional<std::string> gateway_id;
    // Unix seconds of the last connection attempt.
    std::optional<uint64_t> last_connected;

    bool operator==(const SessionProfile&) const = default;
};

}  // namespace nuvrel_core::model

namespace nuvrel_core::json {

template <>
struct Record<model::AutoForwardRule> {
    using T = model::AutoForwardRule;
    static constexpr std::string_view name = "AutoForwardRule";
    static constexpr auto members =
        std::make_tuple(field("local_port", &T::local_port), field("remote_host", &T::remote_host),
                        field("remote_port", &T::remote_port));
};

template <>
struct Record<model::SessionProfile> {
    using T = model::SessionProfile;
    static constexpr std::string_view name = "SessionProfile";
    static constexpr auto members = std::make_tuple(
        field("id", &T::id), field("name", &T::name), field("host", &T::host),
        field("port", &T::port), field("username", &T::username), field("auth_type", &T::auth_type),
        field("key_path", &T::key_path),
        field("credential_stored", &T::credential_stored, defaulted),
        field("auto_forwards", &T::auto_forwards), field("gateway_id", &T::gateway_id, defaulted),
        field("last_connected", &T::last_connected));
};

}  // namespace nuvrel_core::json
