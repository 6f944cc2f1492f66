#pragma once
// Terminal session commands; the bodies are callable without the framework for tests.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "app/supervisor.hpp"
#include "bus/page_emitter.hpp"
#include "framework/command_table.hpp"
#include "model/requests.hpp"
#include "session/info.hpp"

namespace nuvrel_app_lib {

// The new session's id, or the error text of the shell's start.
Task<json::Result<std::string, std::string>> create_local_session(
    nuvrel_core::app::SharedSupervisor supervisor,
    std::shared_ptr<nuvrel_core::bus::PageEmitter> emitter,
    nuvrel_core::model::CreateLocalSessionRequest request);
Task<json::Result<void, std::string>> session_write(
    const nuvrel_core::app::SharedSupervisor& supervisor, std::string session_id, Bytes data);
Task<json::Result<void, std::string>> session_resize(
    const nuvrel_core::app::SharedSupervisor& supervisor, std::string session_id,
    std::uint32_t cols, std::uint32_t rows);
Task<void> close_session(const nuvrel_core::app::SharedSupervisor& supervisor,
                         std::string session_id);
// Emits "session:replay" with what the core kept of the session's output (its output shape),
// ordered with the session's "session:output" events: what came before it is in it.
Task<json::Result<void, std::string>> replay_session(
    const nuvrel_core::app::SharedSupervisor& supervisor,
    std::shared_ptr<nuvrel_core::bus::PageEmitter> emitter, std::string session_id);
Task<std::vector<nuvrel_core::session::SessionInfo>> list_sessions(
    const nuvrel_core::app::SharedSupervisor& supervisor);

void register_session_commands(CommandTable& table);

}  // namespace nuvrel_app_lib
