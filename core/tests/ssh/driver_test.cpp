// The driver thread's lifetime: its object lives as long as the thread, whoever lets go of it
// last and on whichever thread (run these under ThreadSanitizer or AddressSanitizer to see it).
#include "ssh/driver.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "runtime/runtime.hpp"
#include "ssh_fixture.hpp"

namespace nuvrel_core::ssh {
namespace {

using namespace std::chrono_literals;
using testing::eventually;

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

}  // namespace
}  // namespace nuvrel_core::ssh
