#pragma once
// create_session: opens an SSH terminal session, directly or through a saved gateway.
#include <memory>
#include <string>

#include "app/supervisor.hpp"
#include "bus/page_emitter.hpp"
#include "framework/command_table.hpp"
#include "model/requests.hpp"
#include "ssh/auth.hpp"

namespace nuvrel_app_lib {

// The new session's id, or the display text of the connection error. `lookup` reads the
// gateway's stored secrets (the Secret Service by default).
Task<json::Result<std::string, std::string>> create_session(
    nuvrel_core::app::SharedSupervisor supervisor,
    std::shared_ptr<nuvrel_core::bus::PageEmitter> emitter,
    nuvrel_core::model::CreateSessionRequest request,
    nuvrel_core::ssh::StoredSecretLookup lookup = {});

void register_ssh_session_commands(CommandTable& table);

}  // namespace nuvrel_app_lib
