// The session transport of a local shell.
#pragma once

#include <atomic>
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
    runtime::Task<json::Result<std::size_t, std::string>> write_some(
        std::span<const std::uint8_t> data, std::shared_ptr<runtime::Notify> wake) override;
    runtime::Task<TransportResult> resize(std::uint32_t cols, std::uint32_t rows) override;
    runtime::Task<void> close() override;

    LocalPty& pty() { return pty_; }

private:
    struct WritableWait;

    LocalPty pty_;
    std::unique_ptr<WritableWait> writable_;  // made on the first full terminal
};

}  // namespace nuvrel_core::session
