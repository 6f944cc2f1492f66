// Login data: "~" expansion of key paths and the gateway's login from the credential store.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "model/gateway.hpp"
#include "model/requests.hpp"

namespace nuvrel_core::ssh {

// A copy of `auth` whose key path has its leading "~" or "~/" replaced by the home folder.
model::AuthMethod prepare_auth(const model::AuthMethod& auth);

// Reads one stored secret of a record: kind is "password" or "passphrase". None when missing or
// unreadable (an error is dropped).
using StoredSecretLookup =
    std::function<std::optional<std::string>(std::string_view record_id, std::string_view kind)>;

// The login for a gateway: its key file (with the stored passphrase) when auth_type is
// "key_file", else the stored password (empty when none is stored).
model::AuthMethod resolve_gateway_auth(const model::GatewayProfile& gateway,
                                       const StoredSecretLookup& lookup);

}  // namespace nuvrel_core::ssh
