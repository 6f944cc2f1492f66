#include "runtime/broadcast.hpp"

#include "test_support.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace nuvrel_core::runtime;
using nuvrel_test::settle;
using nuvrel_test::Spawned;
using nuvrel_test::start;

// Reads everything currently available: values as numbers, lag as "lag N".
std::vector<std::string> drain(Broadcast<int>::Receiver& rx) {
    std::vector<std::string> out;
    for (;;) {
        auto item = rx.try_receive();
        if (item.status == RecvStatus::Value)
            out.push_back(std::to_string(*item.value));
        else if (item.status == RecvStatus::Lagged)
            out.push_back("lag " + std::to_string(item.missed));
        else if (item.status == RecvStatus::Closed)
            out.push_back("closed");
        if (item.status == RecvStatus::Empty || item.status == RecvStatus::Closed) return out;
    }
}

std::vector<std::string> numbers(int from, int to) {
    std::vector<std::string> out;
    for (int i = from; i < to; ++i)
        out.push_back(std::to_string(i));
    return out;
}

TEST(BroadcastTest, SlowReceiverGetsExactLagOnceThenOldestRetained) {
    auto tx = Broadcast<int>::create(256);
    auto rx = tx.subscribe();
    for (int i = 0; i < 300; ++i)
        EXPECT_EQ(tx.send(i), 1u);
    auto expected = numbers(44, 300);
    expected.insert(expected.begin(), "lag 44");
    EXPECT_EQ(drain(rx), expected);

    // Falling behind again is reported again, with the new count.
    for (int i = 300; i < 300 + 256 + 10; ++i)
        tx.send(i);
    auto again = drain(rx);
    ASSERT_FALSE(again.empty());
    EXPECT_EQ(again.front(), "lag 10");
    EXPECT_EQ(again[1], "310");
    EXPECT_EQ(again.back(), "565");
}

TEST(BroadcastTest, LagAccountsForEveryItemExactlyOnce) {
    // A receiver that already took part of the ring falls behind later: every
    // item is either delivered once, in order, or counted as lost.
    auto tx = Broadcast<int>::create(16);
    auto rx = tx.subscribe();
    for (int i = 0; i < 10; ++i)
        tx.send(i);
    auto first = rx.try_receive();
    ASSERT_EQ(first.status, RecvStatus::Value);
    EXPECT_EQ(*first.value, 0);
    for (int i = 10; i < 50; ++i)
        tx.send(i);
    int delivered = 1, lost = 0, last = 0, lags = 0;
    for (const auto& s : drain(rx)) {
        if (s.rfind("lag ", 0) == 0) {
            lost += std::stoi(s.substr(4));
            ++lags;
            continue;
        }
        const int v = std::stoi(s);
        EXPECT_GT(v, last);
        last = v;
        ++delivered;
    }
    EXPECT_EQ(lags, 1);
    EXPECT_EQ(delivered + lost, 50);
    EXPECT_EQ(last, 49);
    EXPECT_GE(delivered, 16);  // at least the whole ring survives
}

TEST(BroadcastTest, ReceiversAreIndependentAndNewOnesSeeOnlyLaterItems) {
    auto tx = Broadcast<int>::create(4);
    auto early = tx.subscribe();
    tx.send(1);
    tx.send(2);
    auto late = early.resubscribe();
    tx.send(3);
    EXPECT_EQ(drain(early), (std::vector<std::string>{"1", "2", "3"}));
    EXPECT_EQ(drain(late), (std::vector<std::string>{"3"}));
    EXPECT_EQ(tx.receiver_count(), 2u);
}

TEST(BroadcastTest, ClosedOnlyAfterAllSendersGoneAndItemsRead) {
    auto tx = Broadcast<int>::create(8);
    auto rx = tx.subscribe();
    auto other = tx;
    tx.send(1);
    { auto gone = std::move(tx); }
    other.send(2);
    EXPECT_EQ(drain(rx), (std::vector<std::string>{"1", "2"}));
    { auto gone = std::move(other); }
    EXPECT_EQ(drain(rx), (std::vector<std::string>{"closed"}));
}

TEST(BroadcastTest, SendWithoutReceiversIsDropped) {
    auto tx = Broadcast<int>::create(2);
    EXPECT_EQ(tx.send(1), 0u);
    auto rx = tx.subscribe();
    EXPECT_EQ(drain(rx), std::vector<std::string>{});
}

TEST(BroadcastTest, WaitingReceiversAllWakeForOneSendAndForClose) {
    boost::asio::io_context ctx;
    auto tx = Broadcast<std::string>::create(8);
    std::vector<Broadcast<std::string>::Receiver> receivers;
    for (int i = 0; i < 3; ++i)
        receivers.push_back(tx.subscribe());
    std::vector<std::vector<std::string>> seen(3);
    std::vector<Spawned> tasks(3);
    for (int i = 0; i < 3; ++i) {
        start(
            ctx,
            [](Broadcast<std::string>::Receiver& rx, std::vector<std::string>& out) -> Task<void> {
                for (;;) {
                    auto item = co_await rx.receive();
                    if (item.status != RecvStatus::Value) {
                        out.push_back(item.status == RecvStatus::Closed ? "closed" : "other");
                        co_return;
                    }
                    out.push_back(*item.value);
                }
            }(receivers[i], seen[i]),
            tasks[i]);
    }
    settle(ctx);
    tx.send("x");
    settle(ctx);
    { auto gone = std::move(tx); }
    settle(ctx);
    for (int i = 0; i < 3; ++i) {
        EXPECT_TRUE(tasks[i].done);
        EXPECT_EQ(seen[i], (std::vector<std::string>{"x", "closed"}));
    }
}

}  // namespace

// A producer that waits for room before each send loses nothing for a paced receiver, however
// slowly it reads; unpaced receivers are overrun as usual and a paced one going away frees it.
TEST(BroadcastTest, ProducerWaitingForRoomNeverOverrunsPacedReceiver) {
    boost::asio::io_context ctx;
    auto tx = Broadcast<int>::create(8);
    auto paced = tx.subscribe();
    paced.pace();
    auto idle = tx.subscribe();  // never read, not paced: must not hold the producer back
    auto wake = std::make_shared<Notify>();
    tx.watch_room(wake);
    int sent = 0;
    Spawned producer;
    start(
        ctx,
        [](Broadcast<int>::Sender& tx, std::shared_ptr<Notify> wake, int& sent) -> Task<void> {
            for (int i = 0; i < 100; ++i) {
                while (!tx.has_room(2))
                    co_await wake->notified();
                tx.send(i);
                ++sent;
            }
        }(tx, wake, sent),
        producer);

    settle(ctx);
    EXPECT_EQ(sent, 6);  // 8 slots less the reserve of 2
    std::vector<std::string> got;
    while (!producer.done) {
        auto item = paced.try_receive();  // one at a time: the slowest possible reader
        ASSERT_NE(item.status, RecvStatus::Lagged);
        if (item.status == RecvStatus::Value) got.push_back(std::to_string(*item.value));
        settle(ctx);
    }
    for (auto& s : drain(paced))
        got.push_back(s);
    EXPECT_EQ(got, numbers(0, 100));
    EXPECT_EQ(drain(idle).front(), "lag 92");

    // A paced receiver that goes away no longer holds producers back.
    for (int i = 0; i < 6; ++i)
        tx.send(i);
    EXPECT_FALSE(tx.has_room(2));
    { auto gone = std::move(paced); }
    EXPECT_TRUE(tx.has_room(2));
    tx.unwatch_room(wake);
}
