#include "ssh/exec.hpp"

#include <libssh/callbacks.h>
#include <libssh/libssh.h>

#include <algorithm>
#include <chrono>
#include <utility>

#include "runtime/oneshot.hpp"
#include "ssh/connection.hpp"
#include "ssh/driver.hpp"

namespace nuvrel_core::ssh {

// ---- ExecInput -----------------------------------------------------------------------------

runtime::Task<bool> ExecInput::write(Bytes chunk) {
    for (;;) {
        std::shared_ptr<Driver> driver;
        bool queued = false;
        {
            std::lock_guard lock(mutex_);
            if (closed_ || finished_) co_return false;
            if (queued_ < capacity_ || chunks_.empty()) {
                // NOLINTNEXTLINE(bugprone-use-after-move): the loop ends once the chunk is queued
                queued_ += chunk.size();
                chunks_.push_back(std::move(chunk));
                driver = driver_.lock();
                queued = true;
            }
        }
        if (queued) {
            if (driver) driver->wake();
            co_return true;
        }
        co_await room_.notified();
    }
}

void ExecInput::finish() {
    std::shared_ptr<Driver> driver;
    {
        std::lock_guard lock(mutex_);
        finished_ = true;
        driver = driver_.lock();
    }
    if (driver) driver->wake();
}

void ExecInput::attach(std::weak_ptr<Driver> driver) {
    std::lock_guard lock(mutex_);
    driver_ = std::move(driver);
}

std::span<const std::uint8_t> ExecInput::pending() {
    std::lock_guard lock(mutex_);
    while (!chunks_.empty() && chunks_.front().size() == offset_) {
        chunks_.pop_front();
        offset_ = 0;
    }
    if (chunks_.empty()) return {};
    return std::span<const std::uint8_t>(chunks_.front()).subspan(offset_);
}

void ExecInput::consume(std::size_t n) {
    bool had_no_room;
    {
        std::lock_guard lock(mutex_);
        had_no_room = queued_ >= capacity_;
        offset_ += n;
        queued_ -= n;
        if (!chunks_.empty() && offset_ == chunks_.front().size()) {
            chunks_.pop_front();
            offset_ = 0;
        }
    }
    if (had_no_room) room_.notify_one();
}

bool ExecInput::finished_and_empty() {
    std::lock_guard lock(mutex_);
    return finished_ && queued_ == 0;
}

bool ExecInput::cancelled() {
    std::lock_guard lock(mutex_);
    return cancelled_;
}

void ExecInput::cancel() {
    std::shared_ptr<Driver> driver;
    {
        std::lock_guard lock(mutex_);
        cancelled_ = true;
        driver = driver_.lock();
    }
    if (driver) driver->wake();
}

void ExecInput::close() {
    {
        std::lock_guard lock(mutex_);
        closed_ = true;
        chunks_.clear();
        queued_ = 0;
        offset_ = 0;
    }
    room_.notify_one();
}

// ---- ExecOutput ----------------------------------------------------------------------------

runtime::Task<std::optional<Bytes>> ExecOutput::read() {
    for (;;) {
        std::shared_ptr<Driver> driver;
        std::optional<Bytes> taken;
        {
            std::lock_guard lock(mutex_);
            if (!buffer_.empty()) {
                taken.emplace();
                taken->reserve(std::min(capacity_, buffer_.capacity()));
                taken->swap(buffer_);
                if (std::exchange(driver_waiting_, false)) driver = driver_.lock();
            } else if (ended_ || cancelled_) {
                co_return std::nullopt;
            }
        }
        if (taken) {
            if (driver) driver->wake();
            co_return taken;
        }
        co_await data_.notified();
    }
}

void ExecOutput::cancel() {
    std::shared_ptr<Driver> driver;
    {
        std::lock_guard lock(mutex_);
        cancelled_ = true;
        buffer_ = Bytes();
        driver = driver_.lock();
    }
    if (driver) driver->wake();
    data_.notify_one();
}

void ExecOutput::attach(std::weak_ptr<Driver> driver) {
    std::lock_guard lock(mutex_);
    driver_ = std::move(driver);
}

bool ExecOutput::has_room() {
    std::lock_guard lock(mutex_);
    if (buffer_.size() < capacity_) return true;
    driver_waiting_ = true;
    return false;
}

void ExecOutput::push(std::span<const std::uint8_t> bytes) {
    {
        std::lock_guard lock(mutex_);
        if (cancelled_) return;
        buffer_.insert(buffer_.end(), bytes.begin(), bytes.end());
    }
    data_.notify_one();
}

void ExecOutput::end() {
    {
        std::lock_guard lock(mutex_);
        ended_ = true;
    }
    data_.notify_one();
}

bool ExecOutput::cancelled() {
    std::lock_guard lock(mutex_);
    return cancelled_;
}

// ---- the exec channel ------------------------------------------------------------------------

namespace {

using ExecReply = runtime::OneShot<json::Result<ExecResult, SshError>>;

class ExecTask final : public DriverTask {
public:
    using Clock = std::chrono::steady_clock;

    ExecTask(std::string command, std::shared_ptr<ExecInput> input,
             std::shared_ptr<ExecOutput> output, std::size_t max_output,
             std::chrono::seconds idle_limit, std::chrono::seconds link_check_limit,
             std::shared_ptr<LinkWatch> link_watch, std::shared_ptr<SessionChannels> channels,
             ExecReply::Sender reply)
        : command_(std::move(command)),
          input_(std::move(input)),
          output_(std::move(output)),
          max_output_(max_output),
          idle_limit_(idle_limit),
          link_check_limit_(link_check_limit),
          link_watch_(std::move(link_watch)),
          channels_(std::move(channels)),
          reply_(std::move(reply)) {
        callbacks_.userdata = this;
        callbacks_.channel_close_function = [](ssh_session, ssh_channel, void* self) {
            static_cast<ExecTask*>(self)->closed_ = true;
        };
        callbacks_.channel_exit_status_function = [](ssh_session, ssh_channel, int status,
                                                     void* self) {
            static_cast<ExecTask*>(self)->exit_code_ = static_cast<std::uint32_t>(status);
        };
        ssh_callbacks_init(&callbacks_);
    }
    // A task the driver dropped without running (it had stopped) still lets its writer and
    // reader go.
    ~ExecTask() override {
        end_check(false);
        if (input_) input_->close();
        if (output_) output_->end();
    }

    bool step(Driver& driver) override {
        switch (state_) {
            case State::Waiting: {
                // Waiting for a channel of its own is waiting for this side: the clock stops.
                active();
                if (cancelled()) return fail(driver, "cancelled");
                if (ticket_ == 0) ticket_ = channels_->join();
                if (channel_ == nullptr) {
                    channel_ = ssh_channel_new(driver.session());
                    if (channel_ == nullptr) return fail(driver, library_error(driver.session()));
                }
                switch (channels_->turn(ticket_, channel_)) {
                    case SessionChannels::Turn::Wait:
                        return true;
                    case SessionChannels::Turn::Open:
                        break;
                    default:  // the server takes none besides the shell
                        ticket_ = 0;
                        return fail_with(driver, SshError::single_channel());
                }
                state_ = State::Opening;
                [[fallthrough]];
            }
            case State::Opening: {
                int rc = ssh_channel_open_session(channel_);
                if (rc == SSH_AGAIN) return still_waiting(driver);
                if (rc != SSH_OK) {
                    if (!refused_by_server(driver)) {
                        return fail(driver, library_error(driver.session()));
                    }
                    // Never opened: there is nothing of it to close on the server, and the
                    // channel numbers it carries belong to nobody (closing it would close the
                    // shell's).
                    ssh_channel_free(channel_);
                    channel_ = nullptr;
                    switch (channels_->refused(ticket_, driver)) {
                        case SessionChannels::Turn::Never:
                            ticket_ = 0;
                            return fail_with(driver, SshError::single_channel());
                        case SessionChannels::Turn::GiveUp:
                            ticket_ = 0;
                            return fail(driver, library_error(driver.session()));
                        default:
                            state_ = State::Waiting;
                            return true;
                    }
                }
                channels_->opened(ticket_);
                opened_ = true;
                window_ = ssh_channel_window_size(channel_);
                ssh_set_channel_callbacks(channel_, &callbacks_);
                state_ = State::Requesting;
                active();
                [[fallthrough]];
            }
            case State::Requesting: {
                int rc = ssh_channel_request_exec(channel_, command_.c_str());
                if (rc == SSH_AGAIN) return still_waiting(driver);
                if (rc != SSH_OK) return fail(driver, library_error(driver.session()));
                state_ = State::Running;
                active();
                [[fallthrough]];
            }
            case State::Running:
                if (!run(driver)) return false;
                return still_waiting(driver);
        }
        return false;
    }

    void abandon(Driver& driver, const std::string& reason) override {
        end_check(false);  // the link is gone or the connection ends: nothing to report
        (void)fail(driver, reason);
    }

private:
    enum class State { Waiting, Opening, Requesting, Running };

    void active() {
        last_active_ = Clock::now();
        link_seen_working_ = false;
    }

    bool cancelled() const {
        return (input_ && input_->cancelled()) || (output_ && output_->cancelled());
    }

    // The server answered the open with a refusal (and the connection lives on).
    static bool refused_by_server(Driver& driver) {
        return ssh_get_error_code(driver.session()) == SSH_REQUEST_DENIED &&
               ssh_is_connected(driver.session()) != 0;
    }

    // True while the command may still answer. Past the idle limit since its last byte a command
    // that never answered is given up. One that has answered may be held up by the link instead
    // (a transfer under way when it drops): the link is checked first, and the command is given
    // up only once the link is seen working while it stays silent; a check the server leaves
    // unanswered for the link-check limit ends the connection (the session reconnects).
    bool still_waiting(Driver& driver) {
        if (idle_limit_.count() <= 0) return true;
        const auto now = Clock::now();
        if (checking_) return checking(driver, now);
        if (now - last_active_ < idle_limit_) return true;
        if (answered_ && !link_seen_working_ && channel_ != nullptr && opened_) {
            start_check(now);
            return checking(driver, now);
        }
        release(driver);
        reply_.send(json::unexpected(
            SshError::command_timeout(static_cast<std::uint32_t>(idle_limit_.count()))));
        return false;
    }

    // The check is a channel request that wants a reply, which every server gives (refused, as
    // an environment variable after the command started means nothing). It waits behind
    // whatever the link holds back, so its answer comes only once the link carries bytes again.
    static int send_check(ssh_channel channel) {
        return ssh_channel_request_env(channel, "NUVREL_LINK_CHECK", "1");
    }

    void start_check(Clock::time_point now) {
        checking_ = true;
        check_sent_ = now;
        active_at_check_ = last_active_;
        if (link_watch_) link_watch_->begin();
        check_rc_ = send_check(channel_);
    }

    bool checking(Driver& driver, Clock::time_point now) {
        int rc = check_rc_;
        if (rc == SSH_AGAIN) rc = send_check(channel_);
        check_rc_ = SSH_AGAIN;
        if (rc == SSH_AGAIN) {
            if (now - check_sent_ < link_check_limit_) return true;
            const auto seconds = static_cast<std::uint32_t>(link_check_limit_.count());
            const SshError dead = SshError::link_dead(seconds);
            end_check(false);
            driver.mark_dead(dead.display());
            return fail_with(driver, dead);
        }
        const bool answered =
            rc == SSH_OK || (!driver.connection_lost() && ssh_is_connected(driver.session()) != 0);
        end_check(answered);
        if (!answered) return fail(driver, library_error(driver.session()));
        if (last_active_ != active_at_check_) return true;  // it moved meanwhile
        if (now - check_sent_ < kLinkAnswerPrompt) {
            // The link works: what is left of the limit is a short while to show it moves.
            last_active_ = now - idle_limit_ + kLinkAnswerPrompt;
            link_seen_working_ = true;
        } else {
            last_active_ = now;  // the link was out until now: a whole limit from here
        }
        return true;
    }

    void end_check(bool alive) {
        if (!std::exchange(checking_, false)) return;
        if (link_watch_) link_watch_->end(alive);
    }

    bool run(Driver& driver) {
        if (cancelled()) return fail(driver, "cancelled");
        if (!send_input(driver)) return false;
        std::uint8_t buffer[32 * 1024];
        read_error_output();
        for (;;) {
            // A full output buffer: the rest waits in the channel's window, and this side is
            // the one that is slow.
            if (output_ && !output_->has_room()) {
                active();
                return true;
            }
            int n = ssh_channel_read_nonblocking(channel_, buffer, sizeof buffer, 0);
            if (n == SSH_ERROR) return fail(driver, library_error(driver.session()));
            if (n <= 0) break;
            active();
            answered_ = true;
            auto count = static_cast<std::size_t>(n);
            if (output_) {
                output_->push(std::span<const std::uint8_t>(buffer, count));
                continue;
            }
            std::size_t keep = std::min(count, max_output_ - result_.output.size());
            result_.output.insert(result_.output.end(), buffer, buffer + keep);
            if (keep < count) {
                result_.truncated = true;
                return succeed(driver);
            }
        }
        if (ssh_channel_poll(channel_, 0) > 0) return true;
        if (closed_ || ssh_channel_is_closed(channel_) ||
            (exit_code_ && ssh_channel_is_eof(channel_))) {
            // What came on standard error since the read above is part of it too.
            read_error_output();
            return succeed(driver);
        }
        return true;
    }

    void read_error_output() {
        std::uint8_t buffer[4096];
        while (ssh_channel_poll(channel_, 1) > 0) {
            int n = ssh_channel_read_nonblocking(channel_, buffer, sizeof buffer, 1);
            if (n <= 0) break;
            active();
            answered_ = true;
            auto& err = result_.error_output;
            const std::size_t keep =
                std::min(static_cast<std::size_t>(n), kErrorOutputCap - err.size());
            err.insert(err.end(), buffer, buffer + keep);
        }
    }

    // False when the task has ended.
    bool send_input(Driver& driver) {
        // A window that grew again after input went out is input the command has read (a
        // server may also widen it before any).
        const std::uint32_t window = channel_ != nullptr ? ssh_channel_window_size(channel_) : 0;
        if (wrote_input_ && window > window_) answered_ = true;
        window_ = window;
        if (!input_ || eof_sent_) {
            if (!eof_sent_) {
                ssh_channel_send_eof(channel_);
                eof_sent_ = true;
            }
            return true;
        }
        for (auto chunk = input_->pending(); !chunk.empty(); chunk = input_->pending()) {
            // The view stays valid: only this thread consumes.
            int n =
                ssh_channel_write(channel_, chunk.data(), static_cast<std::uint32_t>(chunk.size()));
            if (n < 0) return input_refused(driver);
            if (n == 0) return true;  // window full: on with the next poll
            active();
            input_->consume(static_cast<std::size_t>(n));
            window_ = ssh_channel_window_size(channel_);
            wrote_input_ = true;
        }
        if (input_->finished_and_empty()) {
            ssh_channel_send_eof(channel_);  // SSH_AGAIN: queued
            eof_sent_ = true;
        } else {
            active();  // waiting for the writer on this side
        }
        return true;
    }

    // A command may end before it takes all its input (it could not open the file it writes):
    // its exit status then says why, not the write that found the channel closed.
    bool input_refused(Driver& driver) {
        if (!closed_ && !ssh_channel_is_closed(channel_))
            return fail(driver, library_error(driver.session()));
        input_->close();
        eof_sent_ = true;
        return true;
    }

    bool succeed(Driver& driver) {
        end_check(true);
        result_.exit_code = exit_code_;
        release(driver);
        reply_.send(std::move(result_));
        return false;
    }

    bool fail(Driver& driver, const std::string& reason) {
        return fail_with(driver, SshError::protocol(reason));
    }

    bool fail_with(Driver& driver, SshError error) {
        end_check(true);
        release(driver);
        reply_.send(json::unexpected(std::move(error)));
        return false;
    }

    void release(Driver& driver) {
        if (input_) input_->close();
        if (output_) output_->end();
        if (channel_ != nullptr) {
            // Only a channel the server opened has a side there to close.
            if (opened_) {
                ssh_remove_channel_callbacks(channel_, &callbacks_);
                if (!driver.connection_lost()) ssh_channel_close(channel_);
            }
            ssh_channel_free(channel_);
            channel_ = nullptr;
        }
        if (ticket_ != 0) channels_->leave(std::exchange(ticket_, 0), driver);
    }

    std::string command_;
    std::shared_ptr<ExecInput> input_;
    std::shared_ptr<ExecOutput> output_;
    std::size_t max_output_;
    std::chrono::seconds idle_limit_;
    std::chrono::seconds link_check_limit_;
    std::shared_ptr<LinkWatch> link_watch_;
    Clock::time_point last_active_ = Clock::now();
    bool checking_ = false;           // a check of the link awaits its answer
    int check_rc_ = SSH_AGAIN;        // what sending it returned
    Clock::time_point check_sent_{};  // when it went out
    Clock::time_point active_at_check_{};
    bool link_seen_working_ = false;  // a check was answered at once and nothing moved since
    bool answered_ = false;           // a byte came from the command, or it read input
    std::uint32_t window_ = 0;        // the server's window for input, as last seen
    bool wrote_input_ = false;
    std::shared_ptr<SessionChannels> channels_;
    SessionChannels::Ticket ticket_ = 0;  // 0: none taken yet
    ExecReply::Sender reply_;
    State state_ = State::Waiting;
    ssh_channel channel_ = nullptr;
    bool opened_ = false;  // the server confirmed the open
    ssh_channel_callbacks_struct callbacks_{};
    bool closed_ = false;
    bool eof_sent_ = false;
    std::optional<std::uint32_t> exit_code_;
    ExecResult result_;
};

}  // namespace

RunningExec start_exec(SshConnection& connection, std::string command,
                       std::shared_ptr<ExecInput> input, std::shared_ptr<ExecOutput> output,
                       std::size_t max_output) {
    auto [tx, rx] = ExecReply::create();
    // A copy: it keeps the driver alive while the task is handed over.
    auto driver = connection.driver();  // NOLINT(performance-unnecessary-copy-initialization)
    if (input) input->attach(driver);
    if (output) output->attach(driver);
    driver->add_task(std::make_shared<ExecTask>(
        std::move(command), std::move(input), std::move(output), max_output,
        connection.remote_command_idle(), connection.link_check_limit(), connection.link_watch(),
        connection.session_channels(), std::move(tx)));
    return RunningExec(std::move(rx));
}

runtime::Task<ExecOutcome> RunningExec::finish() {
    auto result = co_await done_.receive();
    if (!result) co_return json::unexpected(SshError::channel_closed());
    co_return std::move(*result);
}

runtime::Task<json::Result<ExecResult, SshError>> exec_with_input(SshConnection& connection,
                                                                  std::string command,
                                                                  std::shared_ptr<ExecInput> input,
                                                                  std::size_t max_output) {
    RunningExec running =
        start_exec(connection, std::move(command), std::move(input), nullptr, max_output);
    co_return co_await running.finish();
}

runtime::Task<json::Result<ExecResult, SshError>> exec_collect(SshConnection& connection,
                                                               std::string command,
                                                               Bytes stdin_data,
                                                               std::size_t max_output) {
    std::shared_ptr<ExecInput> input;
    if (!stdin_data.empty()) {
        input = std::make_shared<ExecInput>(stdin_data.size());
        auto queued = input->write(std::move(stdin_data));
        (void)co_await std::move(queued);
        input->finish();
    }
    auto job = exec_with_input(connection, std::move(command), std::move(input), max_output);
    co_return co_await std::move(job);
}

std::string shell_quote(std::string_view word) {
    std::string quoted = "'";
    for (char c : word) {
        if (c == '\'')
            quoted += "'\\''";
        else
            quoted += c;
    }
    quoted += '\'';
    return quoted;
}

}  // namespace nuvrel_core::ssh
