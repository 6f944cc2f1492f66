#pragma once
// Tests that need a service of scripts/with-test-services: the test sshds, the keyring (a D-Bus
// session with gnome-keyring), node with the test peers' npm packages, an X display. Run on their
// own such tests skip; under scripts/with-test-services (which sets NUVREL_TEST_SERVICES) a
// missing service fails them, so a run that was meant to check a service cannot pass by skipping.
#include <gtest/gtest.h>

#include <cstdlib>

namespace nuvrel_test {

inline bool under_test_services() {
    return std::getenv("NUVREL_TEST_SERVICES") != nullptr;
}

inline bool has_env(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0';
}

}  // namespace nuvrel_test

// In a test body, SetUp or a void helper: goes on only when `available` holds.
#define NUVREL_NEED_SERVICE(available, what)                                                \
    do {                                                                                    \
        if (!(available)) {                                                                 \
            if (::nuvrel_test::under_test_services())                                       \
                FAIL() << "missing under scripts/with-test-services: " << (what);           \
            GTEST_SKIP() << "needs " << (what) << ": run under scripts/with-test-services"; \
        }                                                                                   \
    } while (0)

// The keyring is only ever the private one of scripts/with-test-services, never the user's own.
#define NUVREL_NEED_KEYRING()                                 \
    NUVREL_NEED_SERVICE(::nuvrel_test::under_test_services(), \
                        "the keyring (a D-Bus session with gnome-keyring)")

#define NUVREL_NEED_DISPLAY() NUVREL_NEED_SERVICE(::nuvrel_test::has_env("DISPLAY"), "an X display")

#define NUVREL_NEED_SSHD() \
    NUVREL_NEED_SERVICE(::nuvrel_test::has_env("NUVREL_TEST_SSH_PORT"), "the test sshd")
