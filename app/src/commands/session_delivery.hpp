#pragma once
// Handing a command to a session's actor from a page command.
#include <string>
#include <string_view>

#include "app/supervisor.hpp"
#include "json/result.hpp"
#include "runtime/task.hpp"
#include "session/command.hpp"

namespace nuvrel_app_lib {

enum class Delivery { Sent, NotFound, ActorGone };

// Sends `command` to the session's actor. The supervisor lock is held only for the lookup and a
// send that needs no wait; a busy actor is waited for without the lock.
nuvrel_core::runtime::Task<Delivery> deliver(const nuvrel_core::app::SharedSupervisor& supervisor,
                                             std::string_view session_id,
                                             nuvrel_core::session::SessionCommand command);

// A page command's answer to a delivery: nothing when it was sent, else "Session not found:
// {id}" or "Failed to send {what} command: channel closed".
nuvrel_core::json::Result<void, std::string> delivery_answer(Delivery delivery,
                                                             std::string_view session_id,
                                                             std::string_view what);

}  // namespace nuvrel_app_lib
