// The sending end of a session actor's command channel.
#pragma once

#include <cstddef>

#include "runtime/channel.hpp"
#include "session/command.hpp"

namespace nuvrel_core::session {

// Commands waiting for an actor; a full channel makes senders wait.
inline constexpr std::size_t kSessionCommandCapacity = 64;

using SessionCommandChannel = runtime::Channel<SessionCommand>;
// Copies are cheap; the actor's commands end when the last copy is gone.
using SessionHandle = SessionCommandChannel::Sender;
using SessionCommandReceiver = SessionCommandChannel::Receiver;

}  // namespace nuvrel_core::session
