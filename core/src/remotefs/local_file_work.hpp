// The file work of local sessions, on this computer's file system: listing, reading and writing
// on the blocking pool, beside the shell. Uploads and downloads its transport refuses
// (session/local_transport.hpp).
//
//   session::LocalSessionWork work;
//   remotefs::install_local_file_work(work);   // once, at start-up
#pragma once

#include <fmt/format.h>

#include <string_view>
#include <type_traits>

#include "runtime/runtime.hpp"
#include "session/local_transport.hpp"

namespace nuvrel_core::remotefs {

void install_local_file_work(session::LocalSessionWork& work);

// A step of local file work on the blocking pool (`fn` gives a json::Result with a text error);
// a job that dies answers `died` with "background task failed" in its place.
template <class F>
auto blocking_step(F fn, std::string_view died) -> runtime::Task<std::invoke_result_t<F&>> {
    try {
        auto job = runtime::spawn_blocking(std::move(fn));
        co_return co_await std::move(job);
    } catch (...) {
        co_return json::unexpected(fmt::format(fmt::runtime(died), "background task failed"));
    }
}

}  // namespace nuvrel_core::remotefs
