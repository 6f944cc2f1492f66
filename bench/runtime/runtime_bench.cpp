// Throughput of Channel and Broadcast on the multi-threaded runtime.
// Each iteration pushes kItems items through the pipeline and waits for the
// receivers to finish; items/s counts items delivered to a receiver.
// BENCH_THREADS=n sets the number of worker threads (default: hardware concurrency).

#include "runtime/broadcast.hpp"
#include "runtime/channel.hpp"
#include "runtime/runtime.hpp"

#include <benchmark/benchmark.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/defer.hpp>
#include <boost/asio/use_future.hpp>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <future>
#include <vector>

namespace {

using namespace nuvrel_core::runtime;

// Times coroutine producers and receivers that run on one runtime shared by all the benchmarks
// here. Each iteration builds its own channels, starts the receivers first, runs the producers and
// then collects the receivers' futures, so set-up and draining are part of the measured time.
// Sender ownership ends a run: every sender is moved or copied into a producer, and a receiver's
// loop finishes once the senders are gone. A sender kept alive in the benchmark body would leave
// the final get() waiting forever.
constexpr std::int64_t kItems = 1 << 20;

// Built on the first call and kept until the program exits, so BENCH_THREADS is read once. Text
// that is not a number parses as 0, which means the same as leaving it unset.
Runtime& runtime() {
    static Runtime rt(
        std::getenv("BENCH_THREADS") ? std::strtoul(std::getenv("BENCH_THREADS"), nullptr, 10) : 0);
    return rt;
}

Task<std::int64_t> drain(Channel<std::int64_t>::Receiver rx) {
    std::int64_t sum = 0;
    // Tests whether a value is present, not the value itself, so item 0 does not end the loop.
    while (auto v = co_await rx.receive())
        sum += *v;
    co_return sum;
}

// One producer, one receiver: the plain mpsc path.
void BM_ChannelOneToOne(benchmark::State& state) {
    const auto capacity = static_cast<std::size_t>(state.range(0));
    auto& rt = runtime();
    for (auto _ : state) {
        auto [tx, rx] = Channel<std::int64_t>::create(capacity);
        auto sum =
            boost::asio::co_spawn(rt.executor(), drain(std::move(rx)), boost::asio::use_future);
        // The lambda captures nothing and takes the sender as a parameter, which lives in the
        // coroutine's frame. The sender is thus destroyed with the coroutine, which lets drain
        // finish.
        rt.block_on([](Channel<std::int64_t>::Sender tx) -> Task<void> {
            for (std::int64_t i = 0; i < kItems; ++i)
                co_await tx.send(i);
        }(std::move(tx)));
        benchmark::DoNotOptimize(sum.get());
    }
    state.SetItemsProcessed(state.iterations() * kItems);
}
BENCHMARK(BM_ChannelOneToOne)->Arg(64)->Arg(1024)->UseRealTime()->Unit(benchmark::kMillisecond);

// One producer spreading items over four channels, each with its own receiver.
void BM_ChannelOneToFour(benchmark::State& state) {
    const auto capacity = static_cast<std::size_t>(state.range(0));
    auto& rt = runtime();
    for (auto _ : state) {
        std::vector<Channel<std::int64_t>::Sender> senders;
        std::vector<std::future<std::int64_t>> sums;
        for (int r = 0; r < 4; ++r) {
            auto [tx, rx] = Channel<std::int64_t>::create(capacity);
            senders.push_back(std::move(tx));
            sums.push_back(boost::asio::co_spawn(rt.executor(), drain(std::move(rx)),
                                                 boost::asio::use_future));
        }
        rt.block_on([](std::vector<Channel<std::int64_t>::Sender> senders) -> Task<void> {
            // The low two bits pick the channel in turn: items 0, 4, 8 go to the first, 1, 5, 9 to
            // the second. Each receiver gets 262144 items.
            for (std::int64_t i = 0; i < kItems; ++i)
                co_await senders[i & 3].send(i);
        }(std::move(senders)));
        for (auto& s : sums)
            benchmark::DoNotOptimize(s.get());
    }
    state.SetItemsProcessed(state.iterations() * kItems);
}
BENCHMARK(BM_ChannelOneToFour)->Arg(1024)->UseRealTime()->Unit(benchmark::kMillisecond);

// Four producers into one receiver.
void BM_ChannelFourToOne(benchmark::State& state) {
    const auto capacity = static_cast<std::size_t>(state.range(0));
    auto& rt = runtime();
    for (auto _ : state) {
        auto [tx, rx] = Channel<std::int64_t>::create(capacity);
        auto sum =
            boost::asio::co_spawn(rt.executor(), drain(std::move(rx)), boost::asio::use_future);
        std::vector<std::future<void>> producers;
        // Each producer holds a copy of tx. The original must be dropped after this loop, or the
        // receiver would still have a live sender once all four producers are done.
        for (int p = 0; p < 4; ++p) {
            producers.push_back(boost::asio::co_spawn(
                rt.executor(),
                [](Channel<std::int64_t>::Sender tx) -> Task<void> {
                    // Four times 262144 is exactly kItems, so the item count reported below holds.
                    // kItems must stay divisible by 4.
                    for (std::int64_t i = 0; i < kItems / 4; ++i)
                        co_await tx.send(i);
                }(tx),
                boost::asio::use_future));
        }
        { auto gone = std::move(tx); }
        // get() also rethrows an exception from a producer.
        for (auto& p : producers)
            p.get();
        benchmark::DoNotOptimize(sum.get());
    }
    state.SetItemsProcessed(state.iterations() * kItems);
}
BENCHMARK(BM_ChannelFourToOne)->Arg(1024)->UseRealTime()->Unit(benchmark::kMillisecond);

struct BroadcastCounts {
    std::int64_t values = 0;
    std::int64_t missed = 0;
};

// One producer, four receivers. The sender never waits by design, so the
// producer paces itself: it stays at most half a ring ahead of the slowest
// receiver (checked every 64 items), which gives the rate at which all four
// keep up. Items lost to lagging are reported and not counted as delivered.
void BM_BroadcastOneToFour(benchmark::State& state) {
    const auto capacity = static_cast<std::size_t>(state.range(0));
    auto& rt = runtime();
    std::int64_t delivered = 0, missed = 0;
    for (auto _ : state) {
        auto tx = Broadcast<std::int64_t>::create(capacity);
        // The coroutines hold references to these counters, which start at zero. They must outlive
        // every receiver, which the get() calls at the end of the iteration ensure.
        std::vector<std::atomic<std::int64_t>> progress(4);
        std::vector<std::future<BroadcastCounts>> counts;
        for (int r = 0; r < 4; ++r) {
            // subscribe() runs here, before the producer starts, so no receiver misses the first
            // items.
            counts.push_back(boost::asio::co_spawn(
                rt.executor(),
                [](Broadcast<std::int64_t>::Receiver rx,
                   std::atomic<std::int64_t>& seen) -> Task<BroadcastCounts> {
                    BroadcastCounts c;
                    for (;;) {
                        auto item = co_await rx.receive();
                        if (item.status == RecvStatus::Value)
                            ++c.values;
                        else if (item.status == RecvStatus::Lagged)
                            c.missed += std::int64_t(item.missed);
                        else
                            break;
                        // Missed items count as progress too: 100 values and 28 missed give 128.
                        // Without them, a receiver that had lagged would seem behind for good and
                        // the producer could wait forever. Relaxed order is enough because the
                        // counter publishes no other data.
                        seen.store(c.values + c.missed, std::memory_order_relaxed);
                    }
                    co_return c;
                }(tx.subscribe(), progress[r]),
                boost::asio::use_future));
        }
        auto produce = [](Broadcast<std::int64_t>::Sender tx,
                          std::vector<std::atomic<std::int64_t>>& progress,
                          std::int64_t window) -> Task<void> {
            for (std::int64_t i = 0; i < kItems; ++i) {
                tx.send(i);
                if (i % 64 != 63) continue;
                // Yields between checks instead of spinning, so receivers get a turn even if they
                // share the producer's thread.
                for (;;) {
                    std::int64_t slowest = kItems;
                    for (auto& p : progress)
                        slowest = std::min(slowest, p.load(std::memory_order_relaxed));
                    // i + 1 items have been sent. With capacity 256 the window is 128, so at i =
                    // 191 the slowest receiver must have reached 64. Up to 64 more items go out
                    // before the next check, so the lead peaks at 192, still below the capacity.
                    if (i + 1 - slowest <= window) break;
                    // Behind the receivers this producer has just woken.
                    co_await boost::asio::defer(co_await boost::asio::this_coro::executor,
                                                boost::asio::use_awaitable);
                }
            }
        };
        rt.block_on(produce(std::move(tx), progress, std::int64_t(capacity / 2)));
        for (auto& c : counts) {
            const auto got = c.get();
            delivered += got.values;
            missed += got.missed;
        }
    }
    // Already summed over all iterations and receivers, up to 4 * kItems per iteration, so it is
    // not multiplied by the iteration count.
    state.SetItemsProcessed(delivered);
    state.counters["lost"] = benchmark::Counter(double(missed));
}
BENCHMARK(BM_BroadcastOneToFour)->Arg(256)->Arg(1024)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
