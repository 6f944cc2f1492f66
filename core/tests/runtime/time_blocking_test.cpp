/*
 * Checks how time-outs, blocking calls and the runtime hand results, errors and cancellation back
 * to a waiting coroutine. Most cases drive one io_context from the test's own thread through
 * run_task, so a coroutine moves on only while that call runs; the last case uses a real
 * multi-threaded Runtime. Where a wait must be cut short, the elapsed time is held under 2s
 * against a 5s delay or a function that blocks until released, so waiting it out fails the check.
 */
#include "runtime/channel.hpp"
#include "runtime/runtime.hpp"
#include "runtime/time.hpp"

#include "test_support.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <stdexcept>
#include <thread>

namespace {

using namespace nuvrel_core::runtime;
using namespace std::chrono_literals;
using nuvrel_test::run_task;

Task<int> slow_value(std::chrono::milliseconds delay, int value) {
    co_await sleep_for(delay);
    co_return value;
}

// Sleeps first, so the error is thrown while the race with the timer is already under way.
Task<int> failing_soon() {
    co_await sleep_for(1ms);
    throw std::runtime_error("boom");
}

TEST(WithTimeout, ResultTimeoutAndPromptError) {
    boost::asio::io_context ctx;
    EXPECT_EQ(run_task(ctx, with_timeout(slow_value(1ms, 7), 5s)), 7);
    EXPECT_EQ(run_task(ctx, with_timeout(slow_value(5s, 7), 10ms)), std::nullopt);

    // The error surfaces at once, not when the time-out expires.
    const auto start = std::chrono::steady_clock::now();
    EXPECT_THROW(run_task(ctx, with_timeout(failing_soon(), 5s)), std::runtime_error);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);

    // A task without a value gives a plain yes or no: true when it ended in time.
    EXPECT_TRUE(run_task(ctx, with_timeout(sleep_for(1ms), 5s)));
    EXPECT_FALSE(run_task(ctx, with_timeout(sleep_for(5s), 10ms)));
}

TEST(WithTimeout, OuterTimeoutStopsInnerRaceAndItsTask) {
    boost::asio::io_context ctx;
    auto [tx, rx] = Channel<int>::create(1);
    // The sender stays alive and sends nothing, so neither a value nor a closed channel can end
    // the receive; only the outer 20ms limit can.
    auto nested = with_timeout(with_timeout(rx.receive(), 5s), 20ms);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(run_task(ctx, std::move(nested)), std::nullopt);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
    // The abandoned receive is gone: a new one gets the next item.
    ASSERT_EQ(tx.try_send(1), SendResult::Sent);
    // The outer optional says that the receive was in time, the inner one holds the item. Had the
    // abandoned receive taken the 1, this would time out.
    EXPECT_EQ(run_task(ctx, with_timeout(rx.receive(), 1s)), std::optional<std::optional<int>>(1));
}

// A pool thread may still be returning from its post into `ctx` after the
// task resumed; let it finish before the io_context is destroyed.
class SpawnBlocking : public testing::Test {
protected:
    void TearDown() override { nuvrel_core::runtime::detail::wait_blocking_quiet(2s); }
    boost::asio::io_context ctx;  // destroyed after TearDown
};

TEST_F(SpawnBlocking, ReturnsValueOrExceptionOnTheCallersExecutor) {
    const auto caller = std::this_thread::get_id();
    // The coroutine uses the lambda's captures, so the lambda stays a named local that outlives
    // run_task().
    auto task = [&]() -> Task<void> {
        std::thread::id worker;
        int v = co_await spawn_blocking([&] {
            worker = std::this_thread::get_id();
            return 5;
        });
        EXPECT_EQ(v, 5);
        EXPECT_NE(worker, caller);
        // The function ran on a pool thread, but the coroutine goes on where run_task() drives
        // `ctx`, which is this thread.
        EXPECT_EQ(std::this_thread::get_id(), caller);
        EXPECT_THROW(co_await spawn_blocking([]() -> int { throw std::logic_error("bad"); }),
                     std::logic_error);
    };
    run_task(ctx, task());
}

TEST_F(SpawnBlocking, TimeoutDoesNotWaitForTheFunction) {
    std::promise<void> release;
    auto gate = release.get_future().share();
    std::atomic<bool> finished{false};
    const auto start = std::chrono::steady_clock::now();
    // The function captures `finished` by reference and outlives the time-out, so the test must
    // see it end before returning. The gate is a shared future, copied into the function.
    auto r = run_task(ctx, with_timeout(spawn_blocking([gate, &finished] {
                                            gate.wait();
                                            finished = true;
                                            return 1;
                                        }),
                                        20ms));
    EXPECT_EQ(r, std::nullopt);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
    // Opens the gate only after the time-out was checked. The loop below then allows up to 200
    // times 5ms, about a second, for the function to end.
    release.set_value();
    for (int i = 0; i < 200 && !finished; ++i)
        std::this_thread::sleep_for(5ms);
    EXPECT_TRUE(finished);
}

TEST(RuntimeTest, WorkersAtLeastTwoAndBlockOnReturnsResult) {
    Runtime rt;
    EXPECT_GE(rt.thread_count(), 2u);
    EXPECT_FALSE(rt.in_worker());
    auto probe = [&]() -> Task<bool> { co_return rt.in_worker(); };
    // block_on() runs the coroutine on a worker, while the calling thread is not one.
    EXPECT_TRUE(rt.block_on(probe()));
    EXPECT_EQ(rt.block_on(slow_value(1ms, 3)), 3);
    EXPECT_THROW(rt.block_on(failing_soon()), std::runtime_error);
}

}  // namespace
