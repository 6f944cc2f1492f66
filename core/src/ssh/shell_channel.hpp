// The session channel with its PTY that runs the remote shell (or the jump command). The driver
// reads it into a bounded queue of transport events; while the queue is full nothing more is
// read, so the channel's window stops the server instead of memory growing.
#pragma once

#include <libssh/callbacks.h>
#include <libssh/libssh.h>

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>

#include "runtime/notify.hpp"
#include "session/transport.hpp"
#include "ssh/driver.hpp"

namespace nuvrel_core::ssh {

class ShellChannel final : public DriverTask {
public:
    // Bytes of output held for the actor before reading stops.
    static constexpr std::size_t kQueueBytes = 512 * 1024;
    static constexpr std::size_t kReadChunk = 64 * 1024;

    // Takes an open channel (driver thread); installs its callbacks.
    ShellChannel(ssh_channel channel, std::weak_ptr<Driver> driver);
    ~ShellChannel() override;

    // --- any thread --------------------------------------------------------------------
    void watch(std::shared_ptr<runtime::Notify> notify);
    bool event_ready();
    // The next event, or nullopt when none is queued yet.
    std::optional<session::TransportEvent> pop();

    // --- driver thread -------------------------------------------------------------------
    ssh_channel channel() const { return channel_; }
    bool step(Driver& driver) override;
    void abandon(Driver& driver, const std::string& reason) override;
    // Frees the channel (the driver frees it with the session otherwise).
    void release();

private:
    static void on_eof(ssh_session, ssh_channel, void* self);
    static void on_close(ssh_session, ssh_channel, void* self);
    static void on_exit_status(ssh_session, ssh_channel, int status, void* self);
    static void on_exit_signal(ssh_session, ssh_channel, const char*, int, const char*, const char*,
                               void* self);

    void push(session::TransportEvent event, std::size_t bytes);
    bool has_room();

    ssh_channel channel_;
    std::weak_ptr<Driver> driver_;
    ssh_channel_callbacks_struct callbacks_{};
    bool eof_ = false;
    bool closed_ = false;
    std::optional<std::int32_t> exit_code_;
    bool ended_ = false;  // the final event is queued

    std::mutex mutex_;
    std::deque<std::pair<session::TransportEvent, std::size_t>> queue_;
    std::size_t queued_bytes_ = 0;
    bool reader_waiting_ = false;  // the driver stopped reading for lack of room
    std::shared_ptr<runtime::Notify> notify_;
};

}  // namespace nuvrel_core::ssh
