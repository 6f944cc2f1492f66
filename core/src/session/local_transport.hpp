// The session transport of a local shell. What it hands on (file work on this computer,
// forwards) is done by the handlers of LocalSessionWork, built once at start-up.
#pragma once

#include <atomic>
#include <memory>

#include "session/command_handlers.hpp"
#include "session/local_pty.hpp"
#include "session/transport.hpp"

namespace nuvrel_core::session {

// The work local sessions hand on, shared by all of them. A command without a handler (the
// SSH-only ones) is answered with kSshOnlyOnLocal.
struct LocalSessionWork {
    CommandHandlers<> commands;
};

class LocalTransport final : public SessionTransport {
public:
    LocalTransport(LocalPty pty, std::shared_ptr<const LocalSessionWork> work);
    ~LocalTransport() override;

    void watch(std::shared_ptr<runtime::Notify> notify) override;
    bool event_ready() override;
    runtime::Task<TransportEvent> next_event() override;
    runtime::Task<TransportResult> write(Bytes data) override;
    runtime::Task<json::Result<std::size_t, std::string>> write_some(
        std::span<const std::uint8_t> data, std::shared_ptr<runtime::Notify> wake) override;
    runtime::Task<TransportResult> resize(std::uint32_t cols, std::uint32_t rows) override;
    runtime::Task<void> close() override;
    runtime::Task<void> carry_out(SessionCommand& command, ActorContext context) override;
    runtime::Task<void> take_forward_connection(ForwardConnection& connection,
                                                ActorContext context) override;

    LocalPty& pty() { return pty_; }

private:
    struct WritableWait;

    LocalPty pty_;
    std::shared_ptr<const LocalSessionWork> work_;
    std::unique_ptr<WritableWait> writable_;  // made on the first full terminal
};

}  // namespace nuvrel_core::session
