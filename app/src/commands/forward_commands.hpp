#pragma once
// Port forward commands; the bodies are callable without the framework for tests.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/supervisor.hpp"
#include "framework/command_table.hpp"
#include "model/session.hpp"

namespace nuvrel_app_lib {

// Stores a Requested record and asks the session's actor to start the forward; the new
// forward's id. The bind's outcome arrives later as "forward:created" or "forward:error".
Task<json::Result<std::string, std::string>> create_forward(
    nuvrel_core::app::SharedSupervisor supervisor, std::string session_id, std::uint16_t local_port,
    std::string remote_host, std::uint16_t remote_port, std::optional<std::string> policy);
// Marks the record Closed and stops the forward's local port and its connections.
Task<void> close_forward(nuvrel_core::app::SharedSupervisor supervisor, std::string forward_id);
// The session's records, or every record; closed ones included.
Task<std::vector<nuvrel_core::model::PortForward>> list_forwards(
    nuvrel_core::app::SharedSupervisor supervisor, std::optional<std::string> session_id);

void register_forward_commands(CommandTable& table);

}  // namespace nuvrel_app_lib
