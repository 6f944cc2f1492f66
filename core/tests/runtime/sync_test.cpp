// OneShot, AsyncMutex and Notify on one deterministic thread.

#include "runtime/async_mutex.hpp"
#include "runtime/notify.hpp"
#include "runtime/oneshot.hpp"
#include "runtime/time.hpp"

#include "test_support.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

using namespace nuvrel_core::runtime;
using namespace std::chrono_literals;
using nuvrel_test::run_task;
using nuvrel_test::settle;
using nuvrel_test::Spawned;
using nuvrel_test::start;

TEST(OneShotTest, DeliversValueOrReportsDroppedSender) {
    boost::asio::io_context ctx;
    {
        auto [tx, rx] = OneShot<std::string>::create();
        std::optional<std::string> got;
        Spawned waiter;
        // Spawning only queues the coroutine; it runs up to its wait inside settle(). Both `got`
        // and `waiter` are held by reference and must outlive it.
        start(
            ctx,
            [](OneShot<std::string>::Receiver rx, std::optional<std::string>& out) -> Task<void> {
                out = co_await rx.receive();
            }(std::move(rx), got),
            waiter);
        settle(ctx);
        // Still waiting, as nothing was sent yet. This shows that the later send wakes a suspended
        // receiver, not one that finds the value ready.
        EXPECT_FALSE(waiter.done);
        EXPECT_TRUE(tx.send("reply"));
        settle(ctx);
        EXPECT_TRUE(waiter.done);
        EXPECT_EQ(got, "reply");
    }
    {
        auto [tx, rx] = OneShot<int>::create();
        { auto gone = std::move(tx); }
        // With the sender gone no value can come, so the wait ends empty instead of hanging.
        EXPECT_EQ(run_task(ctx, rx.receive()), std::nullopt);
    }
    {
        auto [tx, rx] = OneShot<int>::create();
        { auto gone = std::move(rx); }
        EXPECT_TRUE(tx.is_closed());
        // send() reports by its result that nobody is left to take the value.
        EXPECT_FALSE(tx.send(1));
    }
    {
        auto [tx, rx] = OneShot<int>::create();
        // Polling before the send gives nothing and must not use up the channel: the value sent
        // next still arrives.
        EXPECT_EQ(rx.try_receive(), std::nullopt);
        tx.send(5);
        EXPECT_TRUE(rx.is_ready());
        EXPECT_EQ(rx.try_receive(), 5);
    }
}

TEST(AsyncMutexTest, WaitersGetTheLockInArrivalOrderWithoutBarging) {
    boost::asio::io_context ctx;
    AsyncMutex<std::vector<int>> mutex;
    // Taken first, so that all five tasks have to queue.
    auto first = mutex.try_lock();
    ASSERT_TRUE(first);

    // Sized up front because start() keeps a reference to each element; growing the vector later
    // would leave those references dangling.
    std::vector<Spawned> tasks(5);
    for (int i = 0; i < 5; ++i) {
        start(
            ctx,
            [](AsyncMutex<std::vector<int>>& m, int id) -> Task<void> {
                auto guard = co_await m.lock();
                guard->push_back(id);
                co_await boost::asio::post(
                    co_await boost::asio::this_coro::executor,
                    boost::asio::use_awaitable);  // hold it across a suspension
            }(mutex, i),
            tasks[i]);
        settle(ctx);  // each one queues before the next starts
    }
    first->unlock();
    // The lock went straight to the first waiter: nobody else can take it now.
    EXPECT_FALSE(mutex.try_lock());
    settle(ctx);
    for (auto& t : tasks)
        EXPECT_TRUE(t.done);
    auto guard = mutex.try_lock();
    ASSERT_TRUE(guard);
    // The ids were pushed under the lock, so their order is the order in which it was granted.
    EXPECT_EQ(**guard, (std::vector<int>{0, 1, 2, 3, 4}));
}

TEST(AsyncMutexTest, TimedOutWaiterIsSkipped) {
    boost::asio::io_context ctx;
    AsyncMutex<> mutex;
    auto held = mutex.try_lock();
    // The lock is held throughout, so this request can only end by its 10ms limit, which leaves an
    // abandoned waiter behind.
    EXPECT_FALSE(run_task(ctx, with_timeout(mutex.lock(), 10ms)).has_value());
    held->unlock();
    // The abandoned request neither holds nor blocks the lock.
    auto again = run_task(ctx, with_timeout(mutex.lock(), 1s));
    ASSERT_TRUE(again.has_value());
    EXPECT_TRUE(static_cast<bool>(*again));
    // `again` still owns the guard, so the lock was really granted to the second request.
    EXPECT_FALSE(mutex.try_lock());
}

TEST(AsyncMutexTest, GuardReleasesOnDestructionAndMove) {
    AsyncMutex<int> mutex(41);
    {
        auto g = mutex.try_lock();
        ASSERT_TRUE(g);
        **g += 1;
        // Ownership goes to `moved`, and the emptied guard must not unlock when it is destroyed.
        // The lock is free only after the block, where the value reads 41 + 1 = 42.
        auto moved = std::move(*g);
        EXPECT_FALSE(mutex.try_lock());
    }
    auto g = mutex.try_lock();
    ASSERT_TRUE(g);
    EXPECT_EQ(**g, 42);
}

TEST(NotifyTest, PermitIsKeptForOneLaterWaiter) {
    boost::asio::io_context ctx;
    Notify notify;
    notify.notify_one();
    notify.notify_one();  // permits do not add up
    // The first wait uses up the single permit without suspending for a new signal; the second
    // finds none and runs into its limit.
    EXPECT_TRUE(run_task(ctx, with_timeout(notify.notified(), 1s)));
    EXPECT_FALSE(run_task(ctx, with_timeout(notify.notified(), 10ms)));
}

TEST(NotifyTest, NotifyAllWakesCurrentWaitersAndLeavesNoPermit) {
    boost::asio::io_context ctx;
    Notify notify;
    std::vector<Spawned> waiters(3);
    for (auto& w : waiters)
        start(ctx, notify.notified(), w);
    // Lets all three reach their wait. Without it the notify_one() below would find nobody and
    // store a permit instead of waking one.
    settle(ctx);
    notify.notify_one();
    settle(ctx);
    EXPECT_EQ(std::count_if(waiters.begin(), waiters.end(), [](auto& w) { return w.done; }), 1);
    // Wakes the two that are left. A permit stored by this call would let the wait at the end
    // succeed.
    notify.notify_all();
    settle(ctx);
    for (auto& w : waiters)
        EXPECT_TRUE(w.done);
    EXPECT_FALSE(run_task(ctx, with_timeout(notify.notified(), 10ms)));
}

}  // namespace
