// Logs one event per level plus one from a foreign target, then exits.
// The debug event's message has a side effect on standard output, which shows
// whether a filtered-out event's arguments were evaluated; the log itself goes to
// standard error.

#include "log/log.hpp"

#include <cstdio>
#include <string>

namespace {

constexpr const char* kSupervisor = "nuvrel_core::app::supervisor";
constexpr const char* kActor = "nuvrel_core::session::actor";
constexpr const char* kClient = "nuvrel_core::mcp::client";

std::string costly_message() {
    std::fputs("EVALUATED\n", stdout);
    return "디버그 메시지";
}

}  // namespace

int main() {
    if (!nuvrel_core::log::install_from_env()) return 2;
    if (nuvrel_core::log::install_from_env()) return 3;  // a second install must be refused

    const std::string session = "s-1";
    NUVREL_LOG_ERROR(kSupervisor, "저장 실패", {"session_id", session}, {"code", 7});
    NUVREL_LOG_WARN(kActor, "재연결 시도", nuvrel_core::log::session_id(session), {"attempt", 2u});
    NUVREL_LOG_INFO(kClient, "서버 시작", nuvrel_core::log::server_id("fetch-builtin"));
    NUVREL_LOG_DEBUG(kClient, costly_message(), {"ratio", 0.5}, {"ok", true});
    NUVREL_LOG_TRACE(kActor, "세부 추적");
    NUVREL_LOG_ERROR("other_crate::net", "외부 오류");
    return 0;
}
