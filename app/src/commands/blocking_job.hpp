#pragma once
// A piece of blocking work (the file system, the keyring) awaited from a command on the
// runtime's blocking pool; a job that dies answers "background task failed" in the step's text.
#include <fmt/format.h>

#include <string_view>
#include <type_traits>

#include "json/result.hpp"
#include "runtime/runtime.hpp"

namespace nuvrel_app_lib {

// `died` is the step's failure text with one "{}" for the reason.
template <class F>
auto blocking(F fn, std::string_view died) -> nuvrel_core::runtime::Task<std::invoke_result_t<F&>> {
    try {
        auto job = nuvrel_core::runtime::spawn_blocking(std::move(fn));
        co_return co_await std::move(job);
    } catch (...) {
        co_return nuvrel_core::json::unexpected(
            fmt::format(fmt::runtime(died), "background task failed"));
    }
}

}  // namespace nuvrel_app_lib
