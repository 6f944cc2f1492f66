#include "ssh/forward_relay.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "log/log.hpp"
#include "posix/errno_text.hpp"

namespace nuvrel_core::ssh {

namespace {

// Log targets: the end of a direct relay is logged under the first, reverse relays log under the
// second.
constexpr const char kActorTarget[] = "nuvrel_core::session::actor";
constexpr const char kConnectionTarget[] = "nuvrel_core::ssh::connection";
// Buffers read in one step before the other tasks of the driver get a turn.
constexpr int kStepBudget = 32;

using posix::errno_text;

// Needed because recv() and send() run inside step(): a blocking socket would hold up the driver's
// other work. The existing flags are kept.
void set_nonblocking(int fd) {
    int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0) ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
}

// Sends small writes at once instead of letting Nagle's algorithm gather them. A failure only
// costs latency, so it is ignored.
void set_nodelay(int fd) {
    int one = 1;
    (void)::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

}  // namespace

// Takes over `fd`: the relay closes it however it ends. `opened` is answered once, with nullopt
// when the channel opens or with a text when it does not. Nothing is read from the socket before
// that, so early bytes wait in the kernel.
std::shared_ptr<ChannelRelay> ChannelRelay::direct(int fd, std::string remote_host,
                                                   std::uint16_t remote_port,
                                                   std::string forward_id, Opened::Sender opened) {
    std::shared_ptr<ChannelRelay> relay(new ChannelRelay());
    relay->kind_ = Kind::Direct;
    relay->state_ = State::Opening;
    relay->fd_ = fd;
    set_nonblocking(fd);
    relay->remote_host_ = std::move(remote_host);
    relay->remote_port_ = remote_port;
    relay->forward_id_ = std::move(forward_id);
    relay->opened_.emplace(std::move(opened));
    return relay;
}

// Takes over an already open channel. The socket is created by the first step, in connect_local().
// `closed` may be null, which leaves half-closed relays uncounted.
std::shared_ptr<ChannelRelay> ChannelRelay::reverse(ssh_channel channel, std::uint16_t local_port,
                                                    in_addr_t source,
                                                    std::shared_ptr<ClosedLocalEnds> closed) {
    std::shared_ptr<ChannelRelay> relay(new ChannelRelay());
    relay->kind_ = Kind::Reverse;
    relay->state_ = State::Connecting;
    relay->channel_ = channel;
    relay->local_port_ = local_port;
    relay->source_ = source;
    relay->closed_ends_ = std::move(closed);
    return relay;
}

// Keeps at most bound_ relays whose local end has closed, oldest first. With a bound of 2, adding
// a third live relay marks the first to stop. Only the flag is set here; the wake lets the driver
// step the marked relay, which then cleans up after itself.
void ClosedLocalEnds::add(Driver& driver, const std::shared_ptr<ChannelRelay>& relay) {
    std::erase_if(order_, [](const std::weak_ptr<ChannelRelay>& r) { return r.expired(); });
    order_.push_back(relay);
    while (order_.size() > bound_) {
        if (auto oldest = order_.front().lock()) oldest->stop_requested_ = true;
        order_.pop_front();
        driver.wake();
    }
}

in_addr_t next_reverse_source() {
    // 127.64.0.1 upwards, skipping the network and broadcast forms of the /10.
    static std::atomic<std::uint32_t> next{0};
    const std::uint32_t host = next.fetch_add(1) % ((1u << 22) - 2) + 1;
    return htonl((127u << 24) | (64u << 16) | host);
}

ChannelRelay::~ChannelRelay() {
    // Only reached without finish() when the driver dropped the task unstepped.
    if (fd_ >= 0) ::close(fd_);
}

void ChannelRelay::stop(const std::weak_ptr<ChannelRelay>& relay,
                        const std::weak_ptr<Driver>& driver) {
    auto d = driver.lock();
    if (!d) return;
    // The flag is set in the posted function, not by the caller, and takes effect at the relay's
    // next step. Holding the relay weakly lets it end before the function runs.
    d->post([relay](Driver&) {
        if (auto r = relay.lock()) r->stop_requested_ = true;
    });
}

// True keeps the relay going, false means it is done. A stop is checked before the state, so it
// also ends a relay that is still opening or connecting.
bool ChannelRelay::step(Driver& driver) {
    if (state_ == State::Done) return false;
    if (stop_requested_) {
        // finish() does not answer `opened_`, so whoever waits for the channel has to be told
        // here.
        if (opened_) {
            opened_->send(std::string("포워딩이 닫혔습니다"));
            opened_.reset();
        }
        error_ = "stopped";
        finish(driver, true);
        return false;
    }
    // A false from either helper means "not yet" or "failed"; the state tells which, since failure
    // has already cleaned up and set Done.
    if (state_ == State::Opening && !open_channel(driver)) return state_ != State::Done;
    if (state_ == State::Connecting && !connect_local(driver)) return state_ != State::Done;

    int up_reads = 0;
    int down_reads = 0;
    if (!pump_up(up_reads) || !pump_down(down_reads)) {
        finish(driver, true);
        return false;
    }
    // Both flags are set only after the buffer of their direction has been drained, so no byte is
    // lost by ending here.
    if (eof_sent_ && socket_shut_) {
        finish(driver, false);
        return false;
    }
    // The channel closed while the socket still had data for it: nothing can take it any more.
    if (channel_eof_ && socket_shut_ && ssh_channel_is_closed(channel_)) {
        finish(driver, false);
        return false;
    }
    // The local program has closed its end but the remote side has not, which could last
    // indefinitely. Such relays are counted once each and bounded by closed_ends_.
    if (kind_ == Kind::Reverse && socket_eof_ && closed_ends_ && !counted_closed_) {
        counted_closed_ = true;
        closed_ends_->add(driver, shared_from_this());
        // add() can pick this very relay: with a bound of 0 the one just added is also the oldest.
        if (stop_requested_) {
            error_ = "stopped";
            finish(driver, true);
            return false;
        }
    }
    update_watch(driver);
    // Data may be left in the library's channel buffer, which wakes no poll: come back soon.
    if (up_reads >= kStepBudget || down_reads >= kStepBudget) driver.wake();
    return true;
}

bool ChannelRelay::open_channel(Driver& driver) {
    // Made once and kept, because after SSH_AGAIN the open has to be repeated on the same channel.
    if (channel_ == nullptr) channel_ = ssh_channel_new(driver.session());
    int rc = channel_ ? ssh_channel_open_forward(channel_, remote_host_.c_str(), remote_port_,
                                                 "127.0.0.1", 0)
                      : SSH_ERROR;
    if (rc == SSH_AGAIN) return false;
    if (rc != SSH_OK) {
        // Read before the channel is freed and the socket closed, so that the text still belongs
        // to the failed open.
        std::string text = library_error(driver.session());
        if (channel_) {
            ssh_channel_free(channel_);
            channel_ = nullptr;
        }
        close_socket(driver);
        state_ = State::Done;
        if (opened_) opened_->send(std::move(text));
        opened_.reset();
        if (on_end_) on_end_();
        return false;
    }
    if (opened_) opened_->send(std::nullopt);
    opened_.reset();
    state_ = State::Relaying;
    return true;
}

// The first call creates the socket and starts the connect; later calls, with fd_ set, ask how it
// went.
bool ChannelRelay::connect_local(Driver& driver) {
    if (fd_ < 0) {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (fd_ >= 0 && source_ != htonl(INADDR_LOOPBACK)) {
            // The port is picked at connect, for the address and the target together.
            int one = 1;
            (void)::setsockopt(fd_, IPPROTO_IP, IP_BIND_ADDRESS_NO_PORT, &one, sizeof one);
            sockaddr_in from{};
            from.sin_family = AF_INET;
            from.sin_addr.s_addr = source_;
            // Where the address cannot be had, the connection comes from 127.0.0.1 as before.
            (void)::bind(fd_, reinterpret_cast<sockaddr*>(&from), sizeof from);
        }
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(local_port_);
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        int rc = fd_ < 0 ? -1 : ::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        if (rc == 0) {
            set_nodelay(fd_);
            state_ = State::Relaying;
            return true;
        }
        if (fd_ >= 0 && errno == EINPROGRESS) {
            // A socket becomes writable when its connect ends. The watch stays at POLLOUT until
            // update_watch() replaces it in the step that starts relaying.
            driver.watch_fd(fd_, POLLOUT);
            watching_ = POLLOUT;
            return false;
        }
        error_ = errno_text(errno);
    } else {
        pollfd p{fd_, POLLOUT, 0};
        if (::poll(&p, 1, 0) == 0) return false;
        // Being ready does not mean connected: a refused connect is reported here, through
        // SO_ERROR.
        int err = 0;
        socklen_t len = sizeof err;
        ::getsockopt(fd_, SOL_SOCKET, SO_ERROR, &err, &len);
        if (err == 0) {
            set_nodelay(fd_);
            state_ = State::Relaying;
            return true;
        }
        error_ = errno_text(err);
    }
    NUVREL_LOG_ERROR(kConnectionTarget, fmt::format("리버스 포워딩 로컬 연결 실패: {}", error_),
                     {"local_port", static_cast<std::uint64_t>(local_port_)});
    close_socket(driver);
    // Closing the channel tells the remote side that nothing answered on the local port.
    release_channel(true);
    state_ = State::Done;
    if (on_end_) on_end_();
    return false;
}

// Socket to channel. The buffer is emptied before the next recv(): if 1000 bytes were read and the
// channel takes 600, up_off_ is 600 and the other 400 go first. False means the relay must end,
// with error_ set.
bool ChannelRelay::pump_up(int& reads) {
    for (;;) {
        if (up_off_ < up_len_) {
            int n = ssh_channel_write(channel_, up_.data() + up_off_,
                                      static_cast<std::uint32_t>(up_len_ - up_off_));
            if (n < 0) {
                error_ = "channel write failed";
                return false;
            }
            if (n == 0) return true;  // the window is full
            up_off_ += static_cast<std::size_t>(n);
            up_count_ += static_cast<std::uint64_t>(n);
            continue;
        }
        if (socket_eof_) break;
        if (reads >= kStepBudget) return true;
        ++reads;
        ssize_t n = ::recv(fd_, up_.data(), up_.size(), 0);
        if (n > 0) {
            up_len_ = static_cast<std::size_t>(n);
            up_off_ = 0;
            // One buffer per pass, so the other direction is served in between.
            continue;
        }
        if (n == 0) {
            socket_eof_ = true;
            break;
        }
        if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return true;
        error_ = errno_text(errno);
        return false;
    }
    // Reached only with the socket at its end and the buffer empty, so the end of file follows the
    // last byte. The channel can still deliver data the other way.
    if (!eof_sent_) {
        // SSH_AGAIN means queued.
        if (ssh_channel_send_eof(channel_) == SSH_ERROR) {
            error_ = "channel eof failed";
            return false;
        }
        eof_sent_ = true;
    }
    return true;
}

// Channel to socket, the mirror of pump_up(). While the socket takes no more, the channel is not
// read, and its window holds the remote side back.
bool ChannelRelay::pump_down(int& reads) {
    for (;;) {
        if (down_off_ < down_len_) {
            // MSG_NOSIGNAL turns a write to a closed peer into an EPIPE error instead of a SIGPIPE
            // that could end the process.
            ssize_t n = ::send(fd_, down_.data() + down_off_, down_len_ - down_off_, MSG_NOSIGNAL);
            if (n > 0) {
                down_off_ += static_cast<std::size_t>(n);
                down_count_ += static_cast<std::uint64_t>(n);
                continue;
            }
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return true;
            error_ = errno_text(errno);
            return false;
        }
        if (channel_eof_) break;
        if (reads >= kStepBudget) return true;
        ++reads;
        int n = ssh_channel_read_nonblocking(channel_, down_.data(),
                                             static_cast<std::uint32_t>(down_.size()), 0);
        if (n > 0) {
            down_len_ = static_cast<std::size_t>(n);
            down_off_ = 0;
            continue;
        }
        if (n == SSH_EOF || (n == 0 && ssh_channel_is_eof(channel_))) {
            channel_eof_ = true;
            break;
        }
        if (n == 0) {
            if (ssh_channel_is_closed(channel_)) {
                channel_eof_ = true;  // closed without end-of-file: nothing more comes
                break;
            }
            return true;
        }
        error_ = "channel read failed";
        return false;
    }
    if (!socket_shut_) {
        // Passes the end of file on while leaving the socket readable. ENOTCONN means the peer is
        // already gone, which is no failure here.
        if (::shutdown(fd_, SHUT_WR) != 0 && errno != ENOTCONN) {
            error_ = errno_text(errno);
            return false;
        }
        socket_shut_ = true;
    }
    return true;
}

void ChannelRelay::update_watch(Driver& driver) {
    short events = 0;
    // Not watched while bytes wait for the channel, nor after end of file: the socket would stay
    // readable and wake the driver again and again for nothing.
    if (!socket_eof_ && up_off_ >= up_len_) events |= POLLIN;
    if (down_off_ < down_len_) events |= POLLOUT;
    if (events != watching_) {
        driver.watch_fd(fd_, events);
        watching_ = events;
    }
}

// Common end for a stop and for a relay that has started. `failed` only chooses the log line; the
// cleanup is the same. on_end_ runs last, when the socket and channel are already released.
void ChannelRelay::finish(Driver& driver, bool failed) {
    state_ = State::Done;
    if (!failed) {
        if (kind_ == Kind::Direct) {
            NUVREL_LOG_DEBUG(kActorTarget, "포워드 프록시 정상 종료", log::forward_id(forward_id_),
                             {"tcp_to_ssh", up_count_}, {"ssh_to_tcp", down_count_});
        } else {
            NUVREL_LOG_DEBUG(kConnectionTarget, "리버스 포워딩 프록시 정상 종료",
                             {"ssh_to_tcp", down_count_}, {"tcp_to_ssh", up_count_});
        }
    } else if (kind_ == Kind::Direct) {
        NUVREL_LOG_DEBUG(kActorTarget, fmt::format("포워드 프록시 종료: {}", error_),
                         log::forward_id(forward_id_));
    } else {
        NUVREL_LOG_DEBUG(kConnectionTarget, fmt::format("리버스 포워딩 프록시 종료: {}", error_));
    }
    if (fd_ >= 0 && !socket_shut_) (void)::shutdown(fd_, SHUT_WR);
    close_socket(driver);
    release_channel(true);
    if (on_end_) on_end_();
}

// For a session that is going away: unlike finish(), it makes no library call on the channel. A
// relay already done is left alone, so on_end_ does not run twice.
void ChannelRelay::abandon(Driver& driver, const std::string& reason) {
    if (state_ == State::Done) return;
    state_ = State::Done;
    if (opened_) {
        opened_->send(reason);
        opened_.reset();
    }
    close_socket(driver);
    // The channel goes with the session.
    channel_ = nullptr;
    if (on_end_) on_end_();
}

void ChannelRelay::close_socket(Driver& driver) {
    if (fd_ < 0) return;
    // The watch is removed before the close, since the system may give the same number to the next
    // descriptor opened.
    if (watching_ != 0) driver.watch_fd(fd_, 0);
    watching_ = 0;
    ::close(fd_);
    fd_ = -1;
}

// Can be called again without effect, because the pointer is cleared after the free.
void ChannelRelay::release_channel(bool send_close) {
    if (channel_ == nullptr) return;
    if (send_close && !ssh_channel_is_closed(channel_)) (void)ssh_channel_close(channel_);
    // Freed by the library once the server's close arrives.
    ssh_channel_free(channel_);
    channel_ = nullptr;
}

}  // namespace nuvrel_core::ssh
