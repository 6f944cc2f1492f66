// Many tasks on a multi-threaded runtime hammering the primitives at once.
// Run under ThreadSanitizer (NUVREL_TSAN, with scripts/sanitizers/tsan.supp as scripts/test
// runs it) to catch data races; the checks below catch lost, duplicated or reordered items.

#include "runtime/async_mutex.hpp"
#include "runtime/broadcast.hpp"
#include "runtime/channel.hpp"
#include "runtime/notify.hpp"
#include "runtime/oneshot.hpp"
#include "runtime/runtime.hpp"
#include "runtime/time.hpp"

#include <boost/asio/use_future.hpp>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <vector>

namespace {

using namespace nuvrel_core::runtime;
using namespace std::chrono_literals;

// Four producers times 5000 items is 20000 items in total, pushed through a channel that holds 16,
// so senders meet a full channel again and again.
constexpr int kProducers = 4;
constexpr int kPerProducer = 5000;

TEST(RuntimeStress, ChannelManyProducersKeepPerProducerOrder) {
    Runtime rt(4);
    auto [tx, rx] = Channel<std::uint64_t>::create(16);
    for (int p = 0; p < kProducers; ++p) {
        // The sender and the number are parameters, not captures: a coroutine keeps its parameters
        // in its own frame, while the captures of this temporary lambda would be gone before the
        // task first resumes.
        rt.spawn([](Channel<std::uint64_t>::Sender tx, int p) -> Task<void> {
            for (int i = 0; i < kPerProducer; ++i) {
                // The producer goes in the upper 32 bits and its counter in the lower 32: producer
                // 2, item 7 becomes 0x200000007, which the consumer splits again into 2 and 7.
                const std::uint64_t item = (std::uint64_t(p) << 32) | std::uint64_t(i);
                // Items 0, 3, 6 and so on take the non-waiting path and the rest the waiting one,
                // so the order of one producer must hold across both. A refused try_send posts
                // itself to the back of the executor, which gives the consumer a turn instead of
                // spinning.
                if (i % 3 == 0) {
                    while (tx.try_send(std::uint64_t(item)) != SendResult::Sent)
                        co_await boost::asio::post(co_await boost::asio::this_coro::executor,
                                                   boost::asio::use_awaitable);
                } else {
                    co_await tx.send(item);
                }
            }
        }(tx, p));
    }
    { auto gone = std::move(tx); }
    auto consume = [](Channel<std::uint64_t>::Receiver rx) -> Task<std::vector<int>> {
        std::vector<int> next(kProducers, 0);
        // An empty result ends the loop, and that needs every sender gone: the test gives up its
        // own above, and each producer's copy dies with its task.
        while (auto item = co_await rx.receive()) {
            const int p = int(*item >> 32), i = int(*item & 0xffffffff);
            // next[p] is the counter due from producer p, so a lost, repeated or overtaken item
            // shows at once. Items of different producers may mix freely.
            EXPECT_EQ(i, next[p]) << "producer " << p;
            next[p] = i + 1;
        }
        co_return next;
    };
    EXPECT_EQ(rt.block_on(consume(std::move(rx))), std::vector<int>(kProducers, kPerProducer));
}

TEST(RuntimeStress, BroadcastReceiversSeeEveryItemOrAnExactLag) {
    Runtime rt(4);
    constexpr int kItems = 20000;
    auto tx = Broadcast<int>::create(64);
    std::vector<Broadcast<int>::Receiver> receivers;
    // All four subscribe before the first send, so each of them has to account for the items from
    // 0 on.
    for (int r = 0; r < 4; ++r)
        receivers.push_back(tx.subscribe());

    std::vector<std::future<std::int64_t>> accounted;
    for (auto& rx : receivers) {
        auto task = [](Broadcast<int>::Receiver rx) -> Task<std::int64_t> {
            std::int64_t expected = 0, accounted = 0;
            for (;;) {
                auto item = co_await rx.receive();
                if (item.status == RecvStatus::Closed) break;
                // A lag moves the expected value on by exactly the number missed. With expected at
                // 10 and 5 missed, the next value has to be 15, and those 5 count as accounted
                // for.
                if (item.status == RecvStatus::Lagged) {
                    expected += std::int64_t(item.missed);
                    accounted += std::int64_t(item.missed);
                    continue;
                }
                EXPECT_EQ(*item.value, expected);
                ++expected;
                ++accounted;
            }
            co_return accounted;
        };
        accounted.push_back(
            boost::asio::co_spawn(rt.executor(), task(std::move(rx)), boost::asio::use_future));
    }
    // Only moved-from receivers are left here; the live ones belong to the tasks.
    receivers.clear();
    // The sender lives in this coroutine's frame, so the end of the loop also ends the broadcast,
    // and the receivers then leave through Closed.
    auto produce = [](Broadcast<int>::Sender tx) -> Task<void> {
        for (int i = 0; i < kItems; ++i) {
            tx.send(i);
            if (i % 16 == 0)
                co_await boost::asio::post(co_await boost::asio::this_coro::executor,
                                           boost::asio::use_awaitable);
        }
    };
    rt.block_on(produce(std::move(tx)));
    // Received plus missed has to come to 20000 for each receiver, however the two are split.
    for (auto& f : accounted)
        EXPECT_EQ(f.get(), kItems);
}

TEST(RuntimeStress, MutexNotifyAndOneShotAcrossThreads) {
    Runtime rt(4);
    AsyncMutex<std::int64_t> counter(0);
    constexpr int kTasks = 16, kRounds = 500;
    std::vector<std::future<void>> done;
    for (int t = 0; t < kTasks; ++t) {
        auto task = [](AsyncMutex<std::int64_t>& counter) -> Task<void> {
            for (int i = 0; i < kRounds; ++i) {
                auto guard = co_await counter.lock();
                // The read and the write are separate steps under one guard. In rounds 0, 7, 14
                // and so on the task is suspended between them and may resume on another thread,
                // still holding the lock.
                const std::int64_t seen = *guard;
                if (i % 7 == 0)
                    co_await boost::asio::post(co_await boost::asio::this_coro::executor,
                                               boost::asio::use_awaitable);
                *guard = seen + 1;  // a second holder would lose an increment
            }
        };
        done.push_back(
            boost::asio::co_spawn(rt.executor(), task(counter), boost::asio::use_future));
    }

    // Ping-pong through Notify and OneShot between tasks on different threads.
    auto notify = std::make_shared<Notify>();
    std::atomic<int> pongs{0};
    auto ponger = [](std::shared_ptr<Notify> n, std::atomic<int>& pongs) -> Task<void> {
        for (int i = 0; i < 1000; ++i) {
            co_await n->notified();
            pongs.fetch_add(1);
        }
    };
    auto pinger = [](std::shared_ptr<Notify> n, std::atomic<int>& pongs) -> Task<void> {
        for (int i = 0; i < 1000; ++i) {
            n->notify_one();
            // The next ping waits until this one is counted. Permits do not add up, so two pings
            // in a row could merge into one and leave the ponger waiting for a thousandth that
            // never comes.
            while (pongs.load() <= i)
                co_await boost::asio::post(co_await boost::asio::this_coro::executor,
                                           boost::asio::use_awaitable);
            auto [tx, rx] = OneShot<int>::create();
            // The lambda is mutable because sending changes the captured sender. It has finished
            // on a pool thread before receive() starts, so the value has to be kept until it is
            // asked for.
            auto reply = [tx = std::move(tx), i]() mutable { tx.send(i); };
            co_await spawn_blocking(std::move(reply));
            EXPECT_EQ(co_await rx.receive(), i);
        }
    };
    done.push_back(
        boost::asio::co_spawn(rt.executor(), ponger(notify, pongs), boost::asio::use_future));
    done.push_back(
        boost::asio::co_spawn(rt.executor(), pinger(notify, pongs), boost::asio::use_future));
    // The tasks hold references to the counter and to pongs, so all of them must end before these
    // locals do; get() also rethrows a task's exception.
    for (auto& f : done)
        f.get();
    auto guard = counter.try_lock();
    ASSERT_TRUE(guard);
    // 16 tasks of 500 rounds make 8000.
    EXPECT_EQ(**guard, kTasks * kRounds);
}

TEST(RuntimeStress, TimeoutsRacingWithSends) {
    Runtime rt(4);
    auto [tx, rx] = Channel<int>::create(4);
    constexpr int kItems = 3000;
    rt.spawn([](Channel<int>::Sender tx) -> Task<void> {
        for (int i = 0; i < kItems; ++i) {
            co_await tx.send(i);
            // Every 64th item is followed by a pause longer than the consumer's 20us limit, so
            // receives also expire on an empty channel and race with the send that follows.
            if (i % 64 == 0) co_await sleep_for(50us);
        }
    }(std::move(tx)));
    auto consume = [](Channel<int>::Receiver rx) -> Task<int> {
        int expected = 0;
        for (;;) {
            // The result has two layers: an empty outer optional means the time ran out, an empty
            // inner one that the channel is closed.
            auto item = co_await with_timeout(rx.receive(), 20us);
            if (!item) continue;  // timed out: nothing may be lost by that
            if (!*item) break;
            EXPECT_EQ(**item, expected);
            ++expected;
        }
        co_return expected;
    };
    EXPECT_EQ(rt.block_on(consume(std::move(rx))), kItems);
}

}  // namespace
