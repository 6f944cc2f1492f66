// LoopThread: work posted from anywhere runs on its one thread, and the loop ends cleanly
// whoever drops it last.
#include "runtime/loop_thread.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <chrono>
#include <future>
#include <memory>
#include <set>
#include <thread>

#include "runtime/oneshot.hpp"
#include "runtime/runtime.hpp"

namespace {

namespace asio = boost::asio;
namespace rt = nuvrel_core::runtime;

// Hands a value back and forth with a task on another executor, noting the thread each step of
// the loop's task ran on.
rt::Task<void> relay_through(rt::Executor other, std::set<std::thread::id>* threads,
                             const rt::LoopThread* loop, std::promise<bool>* done) {
    bool always_in_loop = true;
    for (int i = 0; i < 20; ++i) {
        threads->insert(std::this_thread::get_id());
        always_in_loop = always_in_loop && loop->in_loop();
        auto [tx, rx] = rt::OneShot<int>::create();
        auto send = [tx = std::move(tx), i]() mutable { tx.send(i); };
        asio::post(other, std::move(send));
        auto got = co_await rx.receive();
        always_in_loop = always_in_loop && got == i;
    }
    threads->insert(std::this_thread::get_id());
    done->set_value(always_in_loop);
}

TEST(LoopThreadTest, ItsTasksResumeOnItsOneThreadWhoeverWakesThem) {
    rt::LoopThread loop("test-loop");
    // Ends first: a worker's last wake-up of the loop has returned before the loop goes.
    rt::Runtime runtime(2);
    EXPECT_FALSE(loop.in_loop());
    std::set<std::thread::id> threads;
    std::promise<bool> done;
    asio::co_spawn(loop.executor(), relay_through(runtime.executor(), &threads, &loop, &done),
                   asio::detached);
    EXPECT_TRUE(done.get_future().get());
    EXPECT_EQ(threads.size(), 1u);
    EXPECT_NE(*threads.begin(), std::this_thread::get_id());
}

// Waits an hour holding `held`, which is let go when the task's frame goes.
rt::Task<void> sleep_long(rt::Executor executor, std::shared_ptr<int> held) {
    asio::steady_timer timer(executor, std::chrono::hours(1));
    co_await timer.async_wait(asio::use_awaitable);
    (void)held;
}

TEST(LoopThreadTest, DroppingItEndsItsThreadFromOutsideOrFromWithin) {
    using namespace std::chrono_literals;
    {
        // A task that would wait an hour does not hold the owner's destructor: the thread has
        // ended when it returns, and the task was dropped with what it held.
        auto held = std::make_shared<int>(0);
        std::weak_ptr<int> task_holds = held;
        std::shared_future<void> ended;
        {
            rt::LoopThread loop("test-loop");
            ended = loop.ended();
            asio::co_spawn(loop.executor(), sleep_long(loop.executor(), std::move(held)),
                           asio::detached);
        }
        EXPECT_EQ(ended.wait_for(0s), std::future_status::ready);
        EXPECT_TRUE(task_holds.expired());
    }
    // The last owner let go on the loop's own thread: no join of itself, and the thread still
    // ends. It lets go only once this thread's post has returned: a post still waking the loop
    // must not meet its end.
    auto loop = std::make_shared<rt::LoopThread>("test-loop");
    const std::shared_future<void> ended = loop->ended();
    std::promise<bool> released_in_loop;
    std::promise<void> posted;
    auto executor = loop->executor();
    asio::post(executor, [&posted, &released_in_loop, owner = std::move(loop)]() mutable {
        posted.get_future().wait();
        const bool in_loop = owner->in_loop();
        owner.reset();
        released_in_loop.set_value(in_loop);
    });
    posted.set_value();
    EXPECT_TRUE(released_in_loop.get_future().get());
    EXPECT_EQ(ended.wait_for(60s), std::future_status::ready);
}

}  // namespace
