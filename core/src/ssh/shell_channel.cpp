/*
 * Moves a remote shell's standard output from a libssh channel into a queue that another thread
 * empties. step() reads on the driver thread and push() queues; pop() takes events out and, once
 * enough has drained, wakes the driver to read on. The queue, its byte count, reader_waiting_ and
 * notify_ are shared under mutex_, while the channel, callback flags and ended_ are used without
 * it and so belong to the driver thread.
 */
#include "ssh/shell_channel.hpp"

#include <vector>

namespace nuvrel_core::ssh {

ShellChannel::ShellChannel(ssh_channel channel, std::weak_ptr<Driver> driver)
    : channel_(channel), driver_(std::move(driver)) {
    callbacks_.userdata = this;
    callbacks_.channel_eof_function = &ShellChannel::on_eof;
    callbacks_.channel_close_function = &ShellChannel::on_close;
    callbacks_.channel_exit_status_function = &ShellChannel::on_exit_status;
    callbacks_.channel_exit_signal_function = &ShellChannel::on_exit_signal;
    ssh_callbacks_init(&callbacks_);
    // libssh keeps a pointer to this struct, not a copy, so the object must stay at its address
    // until release() removes it.
    ssh_set_channel_callbacks(channel_, &callbacks_);
}

ShellChannel::~ShellChannel() = default;

void ShellChannel::on_eof(ssh_session, ssh_channel, void* self) {
    static_cast<ShellChannel*>(self)->eof_ = true;
}
void ShellChannel::on_close(ssh_session, ssh_channel, void* self) {
    static_cast<ShellChannel*>(self)->closed_ = true;
}
void ShellChannel::on_exit_status(ssh_session, ssh_channel, int status, void* self) {
    auto* me = static_cast<ShellChannel*>(self);
    if (!me->exit_code_) me->exit_code_ = static_cast<std::int32_t>(status);
}
void ShellChannel::on_exit_signal(ssh_session, ssh_channel, const char*, int, const char*,
                                  const char*, void* self) {
    auto* me = static_cast<ShellChannel*>(self);
    // A shell killed by a signal has no exit status, so -1 stands in unless a status came first.
    if (!me->exit_code_) me->exit_code_ = -1;
}

void ShellChannel::watch(std::shared_ptr<runtime::Notify> notify) {
    bool ready;
    {
        std::lock_guard lock(mutex_);
        notify_ = notify;
        // Events queued before this notify was set never signalled it, so a non-empty queue has to
        // do so here.
        ready = !queue_.empty();
    }
    if (ready && notify) notify->notify_one();
}

bool ShellChannel::event_ready() {
    std::lock_guard lock(mutex_);
    return !queue_.empty();
}

std::optional<session::TransportEvent> ShellChannel::pop() {
    bool wake_reader = false;
    std::optional<session::TransportEvent> event;
    {
        std::lock_guard lock(mutex_);
        if (queue_.empty()) return std::nullopt;
        event = std::move(queue_.front().first);
        queued_bytes_ -= queue_.front().second;
        queue_.pop_front();
        // Waiting until half (256 KiB) is free spares a driver wake-up for each event popped.
        if (reader_waiting_ && queued_bytes_ <= kQueueBytes / 2) {
            reader_waiting_ = false;
            wake_reader = true;
        }
    }
    if (wake_reader) {
        if (auto driver = driver_.lock()) driver->wake();
    }
    return event;
}

void ShellChannel::push(session::TransportEvent event, std::size_t bytes) {
    std::shared_ptr<runtime::Notify> notify;
    {
        std::lock_guard lock(mutex_);
        queue_.emplace_back(std::move(event), bytes);
        queued_bytes_ += bytes;
        notify = notify_;
    }
    if (notify) notify->notify_one();
}

bool ShellChannel::has_room() {
    std::lock_guard lock(mutex_);
    if (queued_bytes_ < kQueueBytes) return true;
    // Set under the same lock as the check, so a pop() cannot slip in between and leave the reader
    // waiting.
    reader_waiting_ = true;
    return false;
}

bool ShellChannel::step(Driver& driver) {
    (void)driver;
    if (ended_ || channel_ == nullptr) return false;
    std::vector<std::uint8_t> buffer(kReadChunk);
    // Standard error never reaches the page, but it shares the window: drop it as it comes.
    while (ssh_channel_poll(channel_, 1) > 0) {
        if (ssh_channel_read_nonblocking(channel_, buffer.data(), kReadChunk, 1) <= 0) break;
    }
    for (;;) {
        // The limit is tested before each read, not against its size: at 524,287 queued bytes a
        // full 65,536-byte chunk still goes in.
        if (!has_room()) return true;
        int n = ssh_channel_read_nonblocking(channel_, buffer.data(), kReadChunk, 0);
        if (n > 0) {
            auto count = static_cast<std::size_t>(n);
            push(session::transport_event::Data{session::Bytes(buffer.begin(), buffer.begin() + n)},
                 count);
            continue;
        }
        if (n == SSH_ERROR) {
            ended_ = true;
            push(session::transport_event::Closed{}, 0);
            return false;
        }
        break;  // nothing buffered (0), or end of data (SSH_EOF)
    }
    // Output may have arrived since the last read; holding the end back until it is read keeps
    // Exited behind all data.
    const bool drained = ssh_channel_poll(channel_, 0) <= 0;
    if (!drained) return true;
    if (exit_code_) {
        ended_ = true;
        push(session::transport_event::Exited{*exit_code_}, 0);
        return false;
    }
    if (closed_ || ssh_channel_is_closed(channel_)) {
        ended_ = true;
        push(session::transport_event::Closed{}, 0);
        return false;
    }
    return true;
}

void ShellChannel::abandon(Driver& driver, const std::string& reason) {
    (void)driver;
    (void)reason;
    if (ended_) return;
    ended_ = true;
    // The end of the channel's messages: the actor sees the connection as lost.
    push(session::transport_event::Closed{}, 0);
}

void ShellChannel::release() {
    if (channel_ == nullptr) return;
    // Removed first so that freeing cannot call back into this object; the null set below makes
    // step() and a second release() do nothing.
    ssh_remove_channel_callbacks(channel_, &callbacks_);
    ssh_channel_free(channel_);
    channel_ = nullptr;
}

}  // namespace nuvrel_core::ssh
