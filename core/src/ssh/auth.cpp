/*
 * Derives the login a connection uses, from a given method or a gateway profile, as new values
 * that leave the input untouched.
 */
#include "ssh/auth.hpp"

#include "model/paths.hpp"

namespace nuvrel_core::ssh {

model::AuthMethod prepare_auth(const model::AuthMethod& auth) {
    model::AuthMethod prepared = auth;
    if (auth.kind != model::AuthMethod::Kind::KeyFile) return prepared;
    const std::string& path = auth.path;
    if (path == "~") {
        prepared.path = model::home_dir().string();
    } else if (path.size() >= 2 && path.compare(0, 2, "~/") == 0) {
        // With home /home/u, "~/.ssh/id" gives /home/u/.ssh/id. The slash is cut too, since
        // joining an absolute path would discard the home folder.
        prepared.path = (model::home_dir() / path.substr(2)).string();
    }
    return prepared;
}

model::AuthMethod resolve_gateway_auth(const model::GatewayProfile& gateway,
                                       const StoredSecretLookup& lookup) {
    const std::string record_id = "gateway_" + gateway.id;
    auto stored = [&](std::string_view kind) -> std::optional<std::string> {
        // An empty std::function throws when called, so it counts as nothing stored.
        if (!gateway.credential_stored || !lookup) return std::nullopt;
        return lookup(record_id, kind);
    };
    if (gateway.auth_type == "key_file") {
        return model::AuthMethod::key_file(gateway.key_path.value_or(""), stored("passphrase"));
    }
    return model::AuthMethod::with_password(stored("password").value_or(""));
}

}  // namespace nuvrel_core::ssh
