#pragma once
// Shared pieces of the framework tests: a recorded page call and a small application on the
// headless backend with a worker pool for command tasks.
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "framework/app.hpp"
#include "framework/headless_backend.hpp"
#include "runtime/runtime.hpp"

namespace nuvrel_app_lib::testing {

// The reply a call got, waited for with a deadline.
class ReplyBox {
public:
    Responder responder() {
        return Responder([self = state_](Reply r) {
            std::lock_guard lock(self->mutex);
            self->replies.push_back(std::move(r));
            self->cv.notify_all();
        });
    }
    std::optional<Reply> wait(std::chrono::milliseconds limit = std::chrono::seconds(5)) {
        std::unique_lock lock(state_->mutex);
        if (!state_->cv.wait_for(lock, limit, [&] { return !state_->replies.empty(); }))
            return std::nullopt;
        return state_->replies.front();
    }
    std::size_t count() const {
        std::lock_guard lock(state_->mutex);
        return state_->replies.size();
    }

private:
    struct State {
        mutable std::mutex mutex;
        std::condition_variable cv;
        std::vector<Reply> replies;
    };
    std::shared_ptr<State> state_ = std::make_shared<State>();
};

inline PageCall make_call(std::string command, PageArgs args, ReplyBox& box,
                          std::string label = "main") {
    PageCall call;
    call.command = std::move(command);
    call.args = std::move(args);
    call.window_label = std::move(label);
    call.reply = box.responder();
    return call;
}

// The worker pool of the command tasks: the program's runtime itself, whose end waits for
// blocking jobs that are still handing a result to it.
class Workers {
public:
    explicit Workers(int n = 2) : runtime_(static_cast<std::size_t>(n)) {}
    Executor executor() { return runtime_.executor(); }

private:
    nuvrel_core::runtime::Runtime runtime_;
};

}  // namespace nuvrel_app_lib::testing
