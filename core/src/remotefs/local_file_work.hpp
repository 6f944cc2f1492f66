// The file work of local sessions, on this computer's file system: listing, reading and writing
// on the blocking pool, beside the shell. Uploads and downloads are refused: there is no other
// side to carry a file to.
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

inline constexpr std::string_view kLocalUploadRefusal =
    "로컬 세션은 파일 업로드를 지원하지 않습니다 (로컬 파일시스템을 직접 사용하세요)";
inline constexpr std::string_view kLocalDownloadRefusal =
    "로컬 세션은 파일 다운로드를 지원하지 않습니다 (로컬 파일시스템을 직접 사용하세요)";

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
