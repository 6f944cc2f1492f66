// The one thread that owns an SSH connection's ssh_session (libssh is not thread-safe per
// session). Other threads hand it closures; work that lasts (a channel being read, a write
// waiting for window space, a relay) is a DriverTask that the thread advances after every poll.
//
//   auto driver = Driver::start(setup);          // setup(driver) runs first, on the thread
//   auto n = co_await driver->call([](ssh_session s) { return ssh_get_status(s); });
//   driver->add_task(std::make_shared<MyTask>(...));
//   driver->wake();                              // after freeing room a task waits for
//
// The thread sleeps in ssh_event_dopoll on the session's socket, an eventfd for wake-ups, and
// any descriptors tasks register (forwarded TCP connections). When the connection dies every
// task is abandoned with the reason; posted closures still run (libssh then reports errors).
//
// The thread holds a reference to its Driver until its last step, so the object outlives the
// thread whoever lets go of it last and on whichever thread; it runs until stop(). The owner of
// a connection (SshConnection) stops it when it is destroyed.
#pragma once

#include <libssh/libssh.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include "runtime/oneshot.hpp"
#include "runtime/task.hpp"

namespace nuvrel_core::ssh {

class Driver;

class DriverTask {
public:
    virtual ~DriverTask() = default;
    // Advances as far as it can without waiting. False once finished (the task is dropped).
    virtual bool step(Driver& driver) = 0;
    // The connection is gone or the driver stops: release what it holds, answer its waiters.
    virtual void abandon(Driver& driver, const std::string& reason) = 0;
};

class Driver : public std::enable_shared_from_this<Driver> {
public:
    using Setup = std::function<bool(Driver&)>;

    // Creates the session and starts the thread, which runs `setup` first; when setup returns
    // false the thread frees everything and ends. The session is non-blocking.
    static std::shared_ptr<Driver> start(Setup setup);

    Driver(const Driver&) = delete;
    Driver& operator=(const Driver&) = delete;
    ~Driver();

    // Runs `job` on the driver thread (dropped, never run, once the driver has stopped).
    void post(std::function<void(Driver&)> job);
    void add_task(std::shared_ptr<DriverTask> task);
    void wake();

    // Runs fn(session) on the driver thread and awaits its result; nullopt when the driver has
    // stopped first.
    template <class F>
    auto call(F fn) -> runtime::Task<std::optional<std::invoke_result_t<F&, ssh_session>>> {
        using R = std::invoke_result_t<F&, ssh_session>;
        auto [tx, rx] = runtime::OneShot<R>::create();
        // Only the job holds the sender: a job dropped unrun lets the receiver see the end.
        post([reply = std::make_shared<typename runtime::OneShot<R>::Sender>(std::move(tx)),
              fn = std::move(fn)](Driver& d) mutable { reply->send(fn(d.session())); });
        co_return co_await rx.receive();
    }

    // Ends the thread: abandons the tasks, sends the disconnect message when asked, frees the
    // session and closes the socket. Joins unless called from the driver thread itself (the
    // thread then ends after the current pass).
    void stop(bool send_disconnect = true);
    // The same without waiting: the thread ends by itself at the end of its current step.
    void request_stop(bool send_disconnect = true);
    // True once stop or request_stop was called (any thread).
    bool stop_requested();

    // --- driver thread only --------------------------------------------------------------
    ssh_session session() const { return session_; }
    ssh_event event() const { return event_; }
    // The socket handed to libssh (closed by the driver).
    void set_socket(int fd) { socket_ = fd; }
    // Puts the session into the poll set (after the first ssh_connect).
    bool attach_session();
    // One poll: sleeps until the socket, a registered descriptor or a wake-up has news, at most
    // `timeout_ms` (-1: no limit).
    int poll_once(int timeout_ms);
    // True once the connection is known to be gone.
    bool connection_lost() const { return lost_; }
    // The link is known dead while the library still counts it open (a check went unanswered):
    // after this pass every task is abandoned with `reason`, as for a lost connection.
    void mark_dead(std::string reason) {
        if (dead_reason_.empty()) dead_reason_ = std::move(reason);
    }
    // Registers a descriptor of a task for `events` (POLLIN/POLLOUT); 0 removes it.
    void watch_fd(int fd, short events);

    bool on_driver_thread() const {
        return std::this_thread::get_id() == thread_id_.load(std::memory_order_acquire);
    }

private:
    Driver();
    // The thread's body; `self` is the thread's own reference, let go as its last step.
    static void run(std::shared_ptr<Driver> self, Setup setup);
    void loop();
    void run_jobs();
    void step_tasks();
    void check_connection();
    void finish(bool connected);

    ssh_session session_ = nullptr;
    ssh_event event_ = nullptr;
    int socket_ = -1;
    int wake_fd_ = -1;
    bool attached_ = false;
    bool lost_ = false;
    std::string lost_reason_;
    std::string dead_reason_;

    std::mutex mutex_;
    std::vector<std::function<void(Driver&)>> jobs_;
    bool stopping_ = false;
    bool disconnect_on_stop_ = true;
    std::atomic<bool> stopped_{false};
    std::mutex join_mutex_;  // one joiner at a time

    std::vector<std::shared_ptr<DriverTask>> tasks_;  // driver thread only
    std::vector<std::pair<int, short>> watched_;      // driver thread only

    std::thread thread_;  // set once by start(); joined or detached by ~Driver
    // Written by the thread as its first step; until then no caller is on it.
    std::atomic<std::thread::id> thread_id_{};
};

// The library's text for the session's last error.
std::string library_error(ssh_session session);

}  // namespace nuvrel_core::ssh
