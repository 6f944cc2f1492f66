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
// The session's waiting agent requests end with it; the page hears of each ("agent:failed").
Task<void> close_session(const nuvrel_core::app::SharedSupervisor& supervisor,
                         std::string session_id,
                         std::shared_ptr<nuvrel_core::bus::PageEmitter> emitter = nullptr);
Task<std::vector<nuvrel_core::session::SessionInfo>> list_sessions(
    const nuvrel_core::app::SharedSupervisor& supervisor);

void register_session_commands(CommandTable& table);

}  // namespace nuvrel_app_lib
