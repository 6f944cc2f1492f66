// The record of one session, as the supervisor keeps it and list_sessions returns it. The
// records and their JSON forms live with the other records in model/session.hpp.
#pragma once

#include "model/session.hpp"

namespace nuvrel_core::session {

using model::SessionInfo;
using model::SessionKind;
using model::SessionState;

}  // namespace nuvrel_core::session
