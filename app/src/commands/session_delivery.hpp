#pragma once
// Handing a command to a session's actor from a page command.
#include <string_view>

#include "app/supervisor.hpp"
#include "runtime/task.hpp"
#include "session/command.hpp"

namespace nuvrel_app_lib {

enum class Delivery { Sent, NotFound, ActorGone };

// Sends `command` to the session's actor. The supervisor lock is held only for the lookup and a
// send that needs no wait; a busy actor is waited for without the lock.
nuvrel_core::runtime::Task<Delivery> deliver(const nuvrel_core::app::SharedSupervisor& supervisor,
                                             std::string_view session_id,
                                             nuvrel_core::session::SessionCommand command);

}  // namespace nuvrel_app_lib
