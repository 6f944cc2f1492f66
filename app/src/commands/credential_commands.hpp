#pragma once
// Passwords and key passphrases of SSH profiles and gateways in the keyring. These commands take
// no supervisor lock and touch no record: the page keeps `credential_stored` in the records it
// saves. Every keyring call runs on the blocking pool.
#include <optional>
#include <string>

#include "app/secret_store.hpp"
#include "framework/command_table.hpp"

namespace nuvrel_app_lib {

// The refusal of a kind other than "password" and "passphrase".
std::string unknown_secret_kind_text(std::string_view kind);

Task<json::Result<std::optional<std::string>, std::string>> get_profile_credential(
    nuvrel_core::app::SecretStore secrets, std::string profile_id, std::string kind);
Task<json::Result<std::optional<std::string>, std::string>> get_gateway_credential(
    nuvrel_core::app::SecretStore secrets, std::string gateway_id, std::string kind);
Task<json::Result<void, std::string>> store_profile_credential(
    nuvrel_core::app::SecretStore secrets, std::string profile_id, std::string kind,
    std::string secret);
Task<json::Result<void, std::string>> store_gateway_credential(
    nuvrel_core::app::SecretStore secrets, std::string gateway_id, std::string kind,
    std::string secret);
// Password first, then the passphrase; the first failure ends it.
Task<json::Result<void, std::string>> delete_profile_credential(
    nuvrel_core::app::SecretStore secrets, std::string profile_id);

void register_credential_commands(CommandTable& table);

}  // namespace nuvrel_app_lib
