// The session transport of a local shell.
#pragma once

#include <memory>

#include "session/local_pty.hpp"
#include "session/transport.hpp"

namespace nuvrel_core::session {

class LocalTransport final : public SessionTransport {
public:
    explicit LocalTransport(LocalPty pty);
    ~LocalTransport() override;

    bool is_ssh() const override { return false; }
    void watch(std::shared_ptr<runtime::Notify> notify) override;
    bool event_ready() override;
    runtime::Task<TransportEvent> next_event() override;
    runtime::Task<TransportResult> write(Bytes data) override;
    runtime::Task<TransportResult> resize(std::uint32_t cols, std::uint32_t rows) override;
    runtime::Task<void> close() override;

    LocalPty& pty() { return pty_; }

private:
    LocalPty pty_;
};

}  // namespace nuvrel_core::session
