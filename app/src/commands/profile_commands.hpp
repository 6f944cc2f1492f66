#pragma once
// Saved connection records: SSH profiles, local-shell profiles and gateways. Lists, saves and
// deletes over the supervisor's maps; every change rewrites the kind's store file. Deleting an
// SSH profile or a gateway also removes its keyring entries, after the supervisor lock is given
// back (a Secret Service round trip never holds up the other commands).
#include <string>
#include <vector>

#include "app/secret_store.hpp"
#include "app/supervisor.hpp"
#include "framework/command_table.hpp"

namespace nuvrel_app_lib {

// Profile ids that would share a gateway's keyring entries ("gateway_{id}:{kind}").
bool is_reserved_profile_id(std::string_view id);
// The refusal of such an id.
std::string reserved_profile_id_text(std::string_view id);

Task<std::vector<nuvrel_core::model::SessionProfile>> list_profiles(
    nuvrel_core::app::SharedSupervisor supervisor);
Task<std::vector<nuvrel_core::model::LocalProfile>> list_local_profiles(
    nuvrel_core::app::SharedSupervisor supervisor);
Task<std::vector<nuvrel_core::model::GatewayProfile>> list_gateways(
    nuvrel_core::app::SharedSupervisor supervisor);

Task<json::Result<void, std::string>> save_profile(nuvrel_core::app::SharedSupervisor supervisor,
                                                   nuvrel_core::model::SessionProfile profile);
// A store that cannot be written is an error with its text; the map stays as it was.
Task<json::Result<void, std::string>> save_local_profile(
    nuvrel_core::app::SharedSupervisor supervisor, nuvrel_core::model::LocalProfile profile);
Task<json::Result<void, std::string>> save_gateway(nuvrel_core::app::SharedSupervisor supervisor,
                                                   nuvrel_core::model::GatewayProfile gateway);

// A store that cannot be written is an error with its text, and the record and its secrets
// stay. Once the record is gone, the secrets' deletion result is not looked at.
Task<json::Result<void, std::string>> delete_profile(nuvrel_core::app::SharedSupervisor supervisor,
                                                     nuvrel_core::app::SecretStore secrets,
                                                     std::string profile_id);
Task<json::Result<void, std::string>> delete_local_profile(
    nuvrel_core::app::SharedSupervisor supervisor, std::string profile_id);
Task<json::Result<void, std::string>> delete_gateway(nuvrel_core::app::SharedSupervisor supervisor,
                                                     nuvrel_core::app::SecretStore secrets,
                                                     std::string gateway_id);

void register_profile_commands(CommandTable& table);

}  // namespace nuvrel_app_lib
