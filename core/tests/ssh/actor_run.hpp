// An SSH session's actor running on a test's runtime, as the session commands run it.
//
//   ActorRun actor;
//   actor.start(rt_, bus_, std::move(made->connection), work);   // work: what it hands on
//   rt_.block_on(actor.handle().send(command));
//   EXPECT_TRUE(actor.close());   // Close ahead of what waits; true once the task has ended
#pragma once

#include <atomic>
#include <chrono>
#include <memory>

#include "session/actor.hpp"
#include "ssh/transport.hpp"
#include "ssh_fixture.hpp"

namespace nuvrel_core::ssh::testing {

class ActorRun {
public:
    void start(runtime::Runtime& rt, bus::EventBus& bus, std::unique_ptr<SshConnection> connection,
               std::shared_ptr<const SshSessionWork> work = std::make_shared<SshSessionWork>(),
               session::SessionActor::Reconnector reconnect = {}) {
        auto [tx, rx] = session::SessionCommandChannel::create(session::kSessionCommandCapacity);
        handle_ = std::move(tx);
        *ended_ = false;
        auto actor = session::SessionActor::new_ssh(
            "s1", std::move(rx), bus,
            std::make_unique<SshTransport>(std::move(connection), std::move(work)));
        if (reconnect) actor = std::move(actor).set_reconnect(std::move(reconnect));
        auto run = [](session::SessionActor a,
                      std::shared_ptr<std::atomic<bool>> ended) -> runtime::Task<void> {
            co_await session::SessionActor::run(std::move(a));
            *ended = true;
        };
        rt.spawn(run(std::move(actor), ended_));
    }
    session::SessionHandle& handle() { return handle_; }
    bool ended() const { return ended_->load(); }
    // The actor and its driver thread end before the runtime they post to.
    bool close(std::chrono::milliseconds limit = std::chrono::seconds(20)) {
        if (handle_) (void)handle_.send_ahead(session::command::Close{});
        handle_ = session::SessionHandle();
        return eventually([&] { return ended(); }, limit);
    }

private:
    session::SessionHandle handle_;
    std::shared_ptr<std::atomic<bool>> ended_ = std::make_shared<std::atomic<bool>>(true);
};

}  // namespace nuvrel_core::ssh::testing
