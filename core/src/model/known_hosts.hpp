// The trusted SSH host keys of known_hosts.json.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "json/schema.hpp"

namespace nuvrel_core::model {

// Holds the list of recorded host keys and its JSON mapping. KnownHostsData wraps the entries, and
// the two Record specialisations name the keys for both levels.
struct KnownHostEntry {
    std::string host;
    uint16_t port = 0;
    std::string key_type;
    std::string key_base64;

    // The key takes part too: the same host and port with another key_base64 is a different entry.
    bool operator==(const KnownHostEntry&) const = default;
};

struct KnownHostsData {
    std::vector<KnownHostEntry> hosts;
    bool operator==(const KnownHostsData&) const = default;
};

}  // namespace nuvrel_core::model

namespace nuvrel_core::json {

template <>
struct Record<model::KnownHostEntry> {
    using T = model::KnownHostEntry;
    static constexpr std::string_view name = "KnownHostEntry";
    static constexpr auto members =
        std::make_tuple(field("host", &T::host), field("port", &T::port),
                        field("key_type", &T::key_type), field("key_base64", &T::key_base64));
};

template <>
struct Record<model::KnownHostsData> {
    using T = model::KnownHostsData;
    static constexpr std::string_view name = "KnownHostsData";
    // The root is an object with a "hosts" array, not a bare array.
    static constexpr auto members = std::make_tuple(field("hosts", &T::hosts));
};

}  // namespace nuvrel_core::json
