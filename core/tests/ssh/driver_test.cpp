// The driver thread's lifetime: its object lives as long as the thread, whoever lets go of it
// last and on whichever thread (run these under ThreadSanitizer or AddressSanitizer to see it).
#include "ssh/driver.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>
#include <vector>

#include "runtime/oneshot.hpp"
#include "runtime/runtime.hpp"
#include "ssh/connection.hpp"
#include "ssh_fixture.hpp"

namespace nuvrel_core::ssh {
namespace {

using namespace std::chrono_literals;
using testing::eventually;
using testing::TempDir;

// No connection: the thread only runs what it is handed.
std::shared_ptr<Driver> idle_driver() {
    return Driver::start([](Driver&) { return true; });
}

TEST(Driver, TheLastOwnerLettingGoOnTheDriverThreadLeavesItSafe) {
    auto driver = idle_driver();
    std::weak_ptr<Driver> watch = driver;
    auto released = std::make_shared<std::atomic<bool>>(false);
    // The only owner is handed to the thread, which stops the driver and lets go there.
    driver->post([owner = driver, released](Driver& self) mutable {
        EXPECT_TRUE(self.on_driver_thread());
        owner->stop();
        owner.reset();
        *released = true;
    });
    driver.reset();
    EXPECT_TRUE(eventually([&] { return released->load(); }));
    // The thread ends by itself and takes the object with it.
    EXPECT_TRUE(eventually([&] { return watch.expired(); }));
}

TEST(Driver, StopFromAnotherThreadJoinsAndLaterWorkIsDropped) {
    runtime::Runtime rt(2);
    auto driver = idle_driver();
    EXPECT_FALSE(driver->on_driver_thread());
    auto on_thread = rt.block_on(driver->call([](ssh_session) { return true; }));
    ASSERT_TRUE(on_thread);
    // Two threads stopping at once: both return once the thread has ended.
    std::thread other([&] { driver->stop(); });
    driver->stop();
    other.join();
    EXPECT_TRUE(driver->stop_requested());
    EXPECT_FALSE(rt.block_on(driver->call([](ssh_session) { return true; })).has_value());
}

// libssh polls all of the driver's descriptors inside a channel call; work handed over while a
// pass is in one must still wake the driver, not wait for its bounded sleep (200 ms).
TEST(Driver, WorkHandedOverWhileAChannelCallPollsIsTakenUpAtOnce) {
    NUVREL_REQUIRE_SSHD(server);
    runtime::Runtime rt(2);
    TempDir dir;
    ConnectSettings settings;
    settings.known_hosts_dir = dir.path();
    auto made = rt.block_on(SshConnection::connect(
        "127.0.0.1", server.port, server.user, model::AuthMethod::with_password(server.password),
        80, 24, settings));
    ASSERT_TRUE(made) << made.error().display();
    SshConnection& conn = *made->connection;
    std::vector<std::chrono::steady_clock::duration> waits;
    for (int round = 0; round < 5; ++round) {
        auto handed = std::make_shared<std::chrono::steady_clock::time_point>();
        auto [tx, rx] = runtime::OneShot<std::chrono::steady_clock::duration>::create();
        auto reply = std::make_shared<decltype(tx)>(std::move(tx));
        conn.driver()->post([&conn, handed, reply](Driver& driver) {
            // From another thread, as the program's actors do, while this pass is under way.
            std::thread([&driver, handed, reply] {
                *handed = std::chrono::steady_clock::now();
                driver.post([handed, reply](Driver&) {
                    reply->send(std::chrono::steady_clock::now() - *handed);
                });
            }).join();
            (void)ssh_channel_poll(conn.shell().channel(), 0);
        });
        auto waited = rt.block_on(rx.receive());
        ASSERT_TRUE(waited);
        waits.push_back(*waited);
    }
    std::ranges::sort(waits);
    EXPECT_LT(waits[waits.size() / 2], 100ms)
        << std::chrono::duration_cast<std::chrono::milliseconds>(waits[2]).count() << " ms";
}

}  // namespace
}  // namespace nuvrel_core::ssh
