#include "ssh/driver.hpp"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>

#include "log/log.hpp"

namespace nuvrel_core::ssh {

namespace {

constexpr const char* kDriverLog = "nuvrel_core::ssh::connection";

// Registered descriptors only need to end the poll; the tasks read and write them afterwards.
// A negative return would silently disable the descriptor.
int ignore_ready(socket_t fd, int revents, void* userdata) {
    (void)fd;
    (void)revents;
    (void)userdata;
    return 0;
}

}  // namespace

std::string library_error(ssh_session session) {
    const char* text = session ? ssh_get_error(session) : nullptr;
    if (text == nullptr || *text == '\0') return "unknown error";
    return text;
}

Driver::Driver() = default;

std::shared_ptr<Driver> Driver::start(Setup setup) {
    std::shared_ptr<Driver> driver(new Driver());
    driver->session_ = ssh_new();
    driver->event_ = ssh_event_new();
    driver->wake_fd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    ssh_set_blocking(driver->session_, 0);
    // Drained only by poll_once: libssh polls the whole event inside channel reads and writes
    // too, and a drain there would lose a wake-up given during a pass (a job posted, a task
    // coming back), leaving it to the bounded sleep.
    ssh_event_add_fd(driver->event_, driver->wake_fd_, POLLIN, ignore_ready, nullptr);
    driver->thread_ = std::thread(&Driver::run, driver, std::move(setup));
    return driver;
}

Driver::~Driver() {
    // Reached only once the thread has let go of its reference, which is its last step: on the
    // thread itself nothing touches the object afterwards; elsewhere the thread is ending.
    if (thread_.joinable()) {
        if (on_driver_thread()) {
            thread_.detach();
        } else {
            thread_.join();
        }
    }
    // Closed only now: wake() may be called until the last owner is gone.
    if (wake_fd_ >= 0) ::close(wake_fd_);
}

void Driver::post(std::function<void(Driver&)> job) {
    {
        std::lock_guard lock(mutex_);
        if (stopping_) return;
        jobs_.push_back(std::move(job));
    }
    wake();
}

void Driver::add_task(std::shared_ptr<DriverTask> task) {
    post([task = std::move(task)](Driver& d) mutable {
        if (d.lost_) {
            task->abandon(d, d.lost_reason_);
            return;
        }
        if (task->step(d)) d.tasks_.push_back(std::move(task));
    });
}

void Driver::wake() {
    std::uint64_t one = 1;
    (void)!::write(wake_fd_, &one, sizeof one);
}

void Driver::request_stop(bool send_disconnect) {
    {
        std::lock_guard lock(mutex_);
        if (!stopping_) {
            stopping_ = true;
            disconnect_on_stop_ = send_disconnect;
        }
    }
    wake();
}

bool Driver::stop_requested() {
    std::lock_guard lock(mutex_);
    return stopping_;
}

void Driver::stop(bool send_disconnect) {
    request_stop(send_disconnect);
    if (on_driver_thread()) return;  // the thread ends at the end of this pass
    std::lock_guard lock(join_mutex_);
    if (thread_.joinable()) thread_.join();
}

bool Driver::attach_session() {
    if (attached_) return true;
    if (ssh_event_add_session(event_, session_) != SSH_OK) return false;
    attached_ = true;
    return true;
}

int Driver::poll_once(int timeout_ms) {
    const int rc = ssh_event_dopoll(event_, timeout_ms);
    // What woke it is seen to next, jobs and tasks: a wake-up given from here on wakes the next.
    std::uint64_t wakes;
    (void)!::read(wake_fd_, &wakes, sizeof wakes);
    return rc;
}

void Driver::watch_fd(int fd, short events) {
    auto it = std::find_if(watched_.begin(), watched_.end(),
                           [fd](const auto& w) { return w.first == fd; });
    if (it != watched_.end()) {
        if (it->second == events) return;
        ssh_event_remove_fd(event_, fd);
        if (events == 0) {
            watched_.erase(it);
            return;
        }
        it->second = events;
    } else {
        if (events == 0) return;
        watched_.emplace_back(fd, events);
    }
    ssh_event_add_fd(event_, fd, events, ignore_ready, nullptr);
}

void Driver::run(std::shared_ptr<Driver> self, Setup setup) {
    self->thread_id_.store(std::this_thread::get_id(), std::memory_order_release);
    bool ready = false;
    try {
        ready = setup(*self);
    } catch (const std::exception& e) {
        NUVREL_LOG_ERROR(kDriverLog, "SSH 연결 준비 중 예외", log::error(e));
    }
    if (ready) self->loop();
    self->finish(ready);
    self.reset();  // may destroy the driver: nothing of it is used after this
}

void Driver::loop() {
    for (;;) {
        run_jobs();
        {
            std::lock_guard lock(mutex_);
            if (stopping_) return;
        }
        step_tasks();
        check_connection();
        // A bounded sleep keeps a task that missed a wake-up from stalling for good.
        int rc = poll_once(200);
        if (rc == SSH_ERROR) check_connection();
    }
}

void Driver::run_jobs() {
    std::vector<std::function<void(Driver&)>> jobs;
    {
        std::lock_guard lock(mutex_);
        jobs.swap(jobs_);
    }
    for (auto& job : jobs)
        job(*this);
}

void Driver::step_tasks() {
    // A task may add tasks while stepping (through post, so not into this vector).
    for (std::size_t i = 0; i < tasks_.size();) {
        if (tasks_[i]->step(*this)) {
            ++i;
        } else {
            tasks_.erase(tasks_.begin() + static_cast<std::ptrdiff_t>(i));
        }
    }
}

void Driver::check_connection() {
    if (lost_ || !attached_) return;
    int status = ssh_get_status(session_);
    if (dead_reason_.empty() && (status & (SSH_CLOSED | SSH_CLOSED_ERROR)) == 0 &&
        ssh_is_connected(session_))
        return;
    lost_ = true;
    lost_reason_ = dead_reason_.empty() ? library_error(session_) : dead_reason_;
    NUVREL_LOG_INFO(kDriverLog, "SSH 연결 끊김", log::error(lost_reason_));
    ssh_event_remove_session(event_, session_);
    auto tasks = std::move(tasks_);
    tasks_.clear();
    for (auto& task : tasks)
        task->abandon(*this, lost_reason_);
}

void Driver::finish(bool connected) {
    bool send_disconnect = false;
    std::vector<std::function<void(Driver&)>> dropped;  // their replies are seen as closed
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        send_disconnect = connected && disconnect_on_stop_;
        dropped.swap(jobs_);
    }
    dropped.clear();
    auto tasks = std::move(tasks_);
    tasks_.clear();
    for (auto& task : tasks)
        task->abandon(*this, "SSH 세션이 종료되었습니다");
    tasks.clear();
    for (auto& [fd, events] : watched_)
        ssh_event_remove_fd(event_, fd);
    watched_.clear();
    if (attached_ && !lost_) ssh_event_remove_session(event_, session_);
    ssh_event_remove_fd(event_, wake_fd_);
    // Who closes the socket: ssh_disconnect detaches it and leaves it open (ours to close);
    // otherwise libssh closes what it still holds in ssh_free, and has already closed it when it
    // failed. Closing it twice could close a descriptor another thread has just opened.
    bool detached = false;
    if (send_disconnect && !lost_ && ssh_is_connected(session_)) {
        ssh_disconnect(session_);
        detached = true;
    }
    const bool library_holds = ssh_get_fd(session_) != SSH_INVALID_SOCKET;
    ssh_event_free(event_);
    event_ = nullptr;
    ssh_free(session_);
    session_ = nullptr;
    if (detached && !library_holds && socket_ >= 0) ::close(socket_);
    socket_ = -1;
    stopped_ = true;
}

}  // namespace nuvrel_core::ssh
