/*
 * Exercises a bounded channel with many senders and one receiver: capacity, order, closing,
 * cancelled waits, blocking sends and values sent ahead. Most tests start a task on the fixture's
 * context, settle it until it waits, act on the channel from the test body, then settle again
 * before checking what the task did. Tasks report through references to the test's locals, so
 * those must outlive the task. Moving a handle into a scoped local ends that handle at a chosen
 * point, which is how the closing tests remove a sender or the receiver.
 */
#include "runtime/channel.hpp"
#include "runtime/time.hpp"

#include "test_support.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace nuvrel_core::runtime;
using namespace std::chrono_literals;
using nuvrel_test::settle;
using nuvrel_test::Spawned;
using nuvrel_test::start;

class ChannelTest : public testing::Test {
protected:
    // A new context for each test, so no task or timer left by one can run in another.
    boost::asio::io_context ctx;
};

TEST_F(ChannelTest, SendWaitsAtCapacityAndResumesWhenASlotFrees) {
    auto [tx, rx] = Channel<int>::create(3);
    int sent = 0;
    Spawned producer;
    start(
        ctx,
        [](Channel<int>::Sender tx, int& sent) -> Task<void> {
            for (int i = 0; i < 5; ++i) {
                EXPECT_TRUE(co_await tx.send(i));
                ++sent;
            }
        }(std::move(tx), sent),
        producer);

    settle(ctx);
    EXPECT_EQ(sent, 3);  // the fourth send waits
    EXPECT_FALSE(producer.done);

    // The size is read before settling on purpose: taking 0 moves the waiting 3 into the buffer
    // inside try_receive itself, while the producer only counts that send once it runs again.
    EXPECT_EQ(rx.try_receive(), 0);
    EXPECT_EQ(rx.size(), 3u);  // the waiting value took the freed slot at once
    settle(ctx);
    EXPECT_EQ(sent, 4);
    EXPECT_FALSE(producer.done);

    // This slot admits 4, the fifth and last send, so the producer ends with 2, 3 and 4 still
    // buffered.
    EXPECT_EQ(rx.try_receive(), 1);
    settle(ctx);
    EXPECT_TRUE(producer.done);
    std::vector<int> rest;
    while (auto v = rx.try_receive())
        rest.push_back(*v);
    EXPECT_EQ(rest, (std::vector<int>{2, 3, 4}));
}

// A thread of one's own waits on itself, not on a runtime: nothing here runs `ctx`.
TEST_F(ChannelTest, BlockingSendWaitsOnItsThreadForRoomOrTheReceiversEnd) {
    {
        auto [tx, rx] = Channel<int>::create(2);
        std::thread producer([tx = std::move(tx)]() mutable {
            for (int i = 0; i < 5; ++i)
                EXPECT_TRUE(tx.blocking_send(i));
        });
        std::vector<int> got;
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        // The deadline ends the polling if a value never comes, so the comparison below can fail
        // instead.
        while (got.size() < 5 && std::chrono::steady_clock::now() < deadline) {
            if (auto v = rx.try_receive())
                got.push_back(*v);
            else
                std::this_thread::yield();
        }
        producer.join();
        EXPECT_EQ(got, (std::vector<int>{0, 1, 2, 3, 4}));
    }
    {
        auto [tx, rx] = Channel<int>::create(1);
        std::atomic<bool> first_sent{false};
        std::promise<bool> second;
        auto second_result = second.get_future();
        std::thread producer([tx = std::move(tx), &first_sent, &second]() mutable {
            first_sent = tx.blocking_send(0);
            second.set_value(tx.blocking_send(1));  // full: waits until the receiver goes
        });
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        // The receiver may go only after the first send has succeeded, or that send could itself
        // find the channel closed. The second send may already be waiting by then or start later;
        // it must return false either way.
        while (!first_sent && std::chrono::steady_clock::now() < deadline)
            std::this_thread::yield();
        EXPECT_TRUE(first_sent);
        { auto gone = std::move(rx); }
        producer.join();
        EXPECT_FALSE(second_result.get());
    }
}

TEST_F(ChannelTest, ClosesOnlyAfterLastSenderAndBufferIsDrained) {
    auto [tx, rx] = Channel<std::string>::create(8);
    // A copied sender counts as one more sender, so the channel can close only when both are gone.
    auto second = tx;
    EXPECT_EQ(tx.try_send(std::string("a")), SendResult::Sent);
    EXPECT_EQ(second.try_send(std::string("b")), SendResult::Sent);
    { auto gone = std::move(tx); }
    EXPECT_FALSE(rx.is_closed());  // one sender left
    EXPECT_EQ(second.try_send(std::string("c")), SendResult::Sent);
    { auto gone = std::move(second); }
    EXPECT_FALSE(rx.is_closed());  // items still buffered

    std::vector<std::string> got;
    nuvrel_test::run_task(
        ctx, [](Channel<std::string>::Receiver& rx, std::vector<std::string>& got) -> Task<void> {
            // Buffered values still arrive after the last sender has left; receive gives nullopt,
            // ending the loop, only once a, b and c are taken.
            while (auto v = co_await rx.receive())
                got.push_back(*v);
        }(rx, got));
    EXPECT_EQ(got, (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_TRUE(rx.is_closed());
}

TEST_F(ChannelTest, WaitingReceiverWakesOnLastSenderGone) {
    auto [tx, rx] = Channel<int>::create(1);
    // The outer optional is set once receive has returned; the inner one is its result. A set
    // outer holding nullopt therefore means the channel closed, not that the task is still
    // waiting.
    std::optional<std::optional<int>> result;
    Spawned consumer;
    start(
        ctx,
        [](Channel<int>::Receiver& rx, std::optional<std::optional<int>>& out) -> Task<void> {
            out = co_await rx.receive();
        }(rx, result),
        consumer);
    settle(ctx);
    EXPECT_FALSE(consumer.done);
    { auto gone = std::move(tx); }
    settle(ctx);
    ASSERT_TRUE(consumer.done);
    EXPECT_EQ(*result, std::nullopt);
}

TEST_F(ChannelTest, DroppingReceiverFailsWaitingAndLaterSends) {
    auto [tx, rx] = Channel<int>::create(1);
    auto holder = std::make_unique<Channel<int>::Receiver>(std::move(rx));
    ASSERT_EQ(tx.try_send(1), SendResult::Sent);
    int value = 2;
    EXPECT_EQ(tx.try_send(std::move(value)), SendResult::Full);
    EXPECT_EQ(value, 2);  // untouched when not sent

    std::optional<bool> waiting_result;
    Spawned producer;
    start(
        ctx,
        [](Channel<int>::Sender tx, std::optional<bool>& out) -> Task<void> {
            // The buffer already holds 1, so this send has to wait. The task has its own copy of
            // the sender, which leaves tx usable for the later checks.
            out = co_await tx.send(3);
        }(tx, waiting_result),
        producer);
    settle(ctx);
    EXPECT_FALSE(producer.done);

    // The waiting send must wake and return false, though 1 was never read: a buffered value does
    // not keep the channel open for senders.
    holder.reset();
    settle(ctx);
    ASSERT_TRUE(producer.done);
    EXPECT_EQ(waiting_result, false);
    EXPECT_TRUE(tx.is_closed());
    EXPECT_EQ(tx.try_send(4), SendResult::Closed);
    EXPECT_FALSE(nuvrel_test::run_task(ctx, tx.send(5)));
}

TEST_F(ChannelTest, SendersAreServedInArrivalOrder) {
    auto [tx, rx] = Channel<int>::create(1);
    ASSERT_EQ(tx.try_send(0), SendResult::Sent);
    std::vector<Spawned> producers(4);
    for (int i = 1; i <= 4; ++i) {
        start(
            ctx, [](Channel<int>::Sender tx, int v) -> Task<void> { co_await tx.send(v); }(tx, i),
            producers[i - 1]);
        // Settling after each start queues the senders as 1, 2, 3, 4 before the next one arrives.
        settle(ctx);
    }
    // While senders wait, a try_send may not jump the queue.
    EXPECT_EQ(tx.try_send(99), SendResult::Full);
    std::vector<int> got;
    for (int i = 0; i < 5; ++i) {
        // Each take gives the only slot to the longest waiting sender: taking 0 lets in 1, taking
        // 1 lets in 2. The dereference relies on that, since an empty buffer would yield nullopt.
        got.push_back(*rx.try_receive());
        settle(ctx);
    }
    EXPECT_EQ(got, (std::vector<int>{0, 1, 2, 3, 4}));
}

TEST_F(ChannelTest, TimedOutReceiveLeavesChannelUsable) {
    auto [tx, rx] = Channel<int>::create(4);
    auto first = nuvrel_test::run_task(ctx, with_timeout(rx.receive(), 10ms));
    EXPECT_EQ(first, std::nullopt);
    // The timed-out receive must leave no waiter behind, or this 7 could go to it and the second
    // receive would find nothing.
    ASSERT_EQ(tx.try_send(7), SendResult::Sent);
    auto second = nuvrel_test::run_task(ctx, with_timeout(rx.receive(), 1s));
    ASSERT_TRUE(second.has_value());
    EXPECT_EQ(*second, 7);
}

TEST_F(ChannelTest, CancelledSendDeliversNothing) {
    auto [tx, rx] = Channel<int>::create(1);
    ASSERT_EQ(tx.try_send(1), SendResult::Sent);
    auto sent = nuvrel_test::run_task(ctx, with_timeout(tx.send(2), 10ms));
    EXPECT_EQ(sent, std::nullopt);
    // Taking 1 would let a waiting 2 into the freed slot. The empty second take shows that the
    // cancelled send withdrew its value.
    EXPECT_EQ(rx.try_receive(), 1);
    EXPECT_EQ(rx.try_receive(), std::nullopt);
    EXPECT_EQ(tx.try_send(3), SendResult::Sent);  // no stale waiter blocks the queue
}

TEST_F(ChannelTest, WatchPokesNotifyForItemsAndClose) {
    auto [tx, rx] = Channel<int>::create(4);
    auto notify = std::make_shared<Notify>();
    rx.watch(notify);
    int wakeups = 0;
    Spawned watcher;
    start(
        ctx,
        [](std::shared_ptr<Notify> n, int& wakeups) -> Task<void> {
            // Two wake-ups are expected, one for the item and one for the close. A poke takes
            // nothing from the channel, so 1 can still be read afterwards.
            while (wakeups < 2) {
                co_await n->notified();
                ++wakeups;
            }
        }(notify, wakeups),
        watcher);
    settle(ctx);
    EXPECT_EQ(wakeups, 0);
    tx.try_send(1);
    settle(ctx);
    EXPECT_EQ(wakeups, 1);
    { auto gone = std::move(tx); }
    settle(ctx);
    EXPECT_EQ(wakeups, 2);
    EXPECT_EQ(rx.try_receive(), 1);
    EXPECT_TRUE(rx.is_closed());
    EXPECT_TRUE(watcher.done);
}

// A value sent ahead overtakes a full buffer and its waiting senders, wakes a waiting receiver,
// can be taken alone while ordinary items stay put, and keeps the channel open until taken.
TEST_F(ChannelTest, SentAheadOvertakesAFullChannel) {
    auto [tx, rx] = Channel<int>::create(2);
    EXPECT_EQ(tx.try_send(1), SendResult::Sent);
    EXPECT_EQ(tx.try_send(2), SendResult::Sent);
    Spawned waiting_sender;
    start(
        ctx, [](Channel<int>::Sender tx) -> Task<void> { co_await tx.send(3); }(tx),
        waiting_sender);
    settle(ctx);
    EXPECT_FALSE(waiting_sender.done);

    EXPECT_TRUE(tx.send_ahead(9));
    // The value sent ahead is accepted beyond the capacity of 2 and counted, while the 3 still
    // held by its waiting sender is not.
    EXPECT_EQ(rx.size(), 3u);
    EXPECT_EQ(rx.try_receive_ahead(), 9);
    EXPECT_EQ(rx.try_receive_ahead(), std::nullopt);  // ordinary items stay buffered
    // Taking a value sent ahead frees no ordinary slot, so the waiting 3 stays out.
    EXPECT_EQ(rx.size(), 2u);

    EXPECT_TRUE(tx.send_ahead(8));
    std::vector<int> got;
    while (got.size() < 4) {
        // 8 comes first, then 1, whose slot goes to the waiting 3, then 2 and 3.
        if (auto v = rx.try_receive()) got.push_back(*v);
        settle(ctx);
    }
    EXPECT_EQ(got, (std::vector<int>{8, 1, 2, 3}));
    EXPECT_TRUE(waiting_sender.done);

    // The last sender leaves with a value sent ahead still buffered: not closed until taken.
    std::optional<int> received;
    Spawned receiver;
    tx.send_ahead(7);
    { auto gone = std::move(tx); }
    start(
        ctx,
        [](Channel<int>::Receiver& rx, std::optional<int>& out) -> Task<void> {
            out = co_await rx.receive();
        }(rx, received),
        receiver);
    settle(ctx);
    EXPECT_EQ(received, 7);
    EXPECT_TRUE(rx.is_closed());
}

TEST_F(ChannelTest, SendAheadFailsOnceTheReceiverIsGone) {
    auto [tx, rx] = Channel<int>::create(1);
    { auto gone = std::move(rx); }
    // The buffer is empty, so the refusal can only come from the missing receiver.
    EXPECT_FALSE(tx.send_ahead(1));
}

}  // namespace
