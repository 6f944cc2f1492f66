// What sessions hand on to the modules that do their work (file work, transfers, forwards), one
// table per kind of session, built once with the supervisor and handed to every session made.
//
//   auto work = SessionWork::create();
//   SessionActor::new_local(id, commands, bus, std::move(pty), work.local);
//   std::make_unique<ssh::SshTransport>(std::move(connection), work.ssh);
#pragma once

#include <memory>

#include "portforward/live_forwards.hpp"
#include "session/local_transport.hpp"
#include "ssh/transport.hpp"

namespace nuvrel_core::app {

struct SessionWork {
    std::shared_ptr<const session::LocalSessionWork> local;
    std::shared_ptr<const ssh::SshSessionWork> ssh;
    // The forwards whose listeners run, for close_forward to stop.
    std::shared_ptr<portforward::LiveForwards> forwards;

    static SessionWork create();
};

}  // namespace nuvrel_core::app
