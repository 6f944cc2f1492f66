#pragma once
// Closing a test's sessions before the runtime and the temporary folders go: each session is
// closed as the page closes it, then the test waits until its actor has let go of its command
// channel. The shell or the SSH connection is closed by then and the session no longer runs.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "../../../core/tests/support/eventually.hpp"
#include "commands/session_commands.hpp"
#include "runtime/runtime.hpp"

namespace nuvrel_app_lib::testing {

inline void close_sessions_and_wait(nuvrel_core::runtime::Runtime& rt,
                                    const nuvrel_core::app::SharedSupervisor& supervisor,
                                    const std::vector<std::string>& ids) {
    std::vector<std::pair<std::string, nuvrel_core::session::SessionHandle>> closing;
    for (const auto& id : ids) {
        auto handle =
            rt.block_on([&]() -> Task<std::optional<nuvrel_core::session::SessionHandle>> {
                auto guard = co_await supervisor->lock();
                co_return guard->get_session(id);
            }());
        rt.block_on(close_session(supervisor, id));
        // One the test has closed already is no longer listed.
        if (handle) closing.emplace_back(id, std::move(*handle));
    }
    for (const auto& session : closing)
        EXPECT_TRUE(nuvrel_test_support::eventually([&] { return session.second.is_closed(); },
                                                    std::chrono::seconds(20)))
            << "session " << session.first << " still runs after its close";
}

}  // namespace nuvrel_app_lib::testing
