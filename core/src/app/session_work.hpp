// What sessions hand on to the modules that do their work (file work, transfers, forwards), one
// table per kind of session, built once with the supervisor and handed to every session made.
//
//   auto work = SessionWork::create();
//   SessionActor::new_local(id, commands, bus, std::move(pty), work.local);
//   std::make_unique<ssh::SshTransport>(std::move(connection), work.ssh);
#pragma once

#include <memory>
#include <optional>
#include <string_view>

#include "model/session.hpp"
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

    // How the transport of a session of `kind` answers a command C: its refusal's text, or
    // nothing when it carries it out. For saying no before work that leads up to C begins.
    template <class C>
    static constexpr std::optional<std::string_view> refusal(model::SessionKind kind) {
        const session::Answer answer = kind == model::SessionKind::Local
                                           ? session::answer_of<session::LocalAnswers, C>()
                                           : session::answer_of<ssh::SshAnswers, C>();
        if (answer.kind != session::Answer::Kind::Refused) return std::nullopt;
        return answer.refusal;
    }
};

}  // namespace nuvrel_core::app
