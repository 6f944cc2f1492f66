// The local side of a port forward: the listener on 127.0.0.1 that hands every accepted
// connection to the session's actor.
#pragma once

#include <memory>

#include "portforward/live_forwards.hpp"
#include "runtime/task.hpp"
#include "session/command.hpp"
#include "session/transport.hpp"

namespace nuvrel_core::portforward {

// Binds 127.0.0.1 on the forward's port (0: the system chooses) and reports the outcome as
// "forward:created" or "forward:error"; after a bind the listener runs as its own task until
// the forward is closed, the actor ends or accepting fails, and then reports "forward:closed".
// `forwards` is where close_forward finds the listener to stop it.
runtime::Task<void> start_forward(session::command::StartForward start,
                                  session::ActorContext context,
                                  std::shared_ptr<LiveForwards> forwards);

}  // namespace nuvrel_core::portforward
