// Page commands on port forwards. The records live in the supervisor; the work is the session
// actor's, which reports it by forward events.
#include "commands/forward_commands.hpp"

#include <fmt/format.h>

#include "commands/command_state.hpp"
#include "json/schema.hpp"
#include "portforward/records.hpp"
#include "runtime/ids.hpp"
#include "session/command.hpp"

namespace nuvrel_app_lib {

namespace app = nuvrel_core::app;
namespace model = nuvrel_core::model;
namespace portforward = nuvrel_core::portforward;
namespace session = nuvrel_core::session;

Task<json::Result<std::string, std::string>> create_forward(
    app::SharedSupervisor supervisor, std::string session_id, std::uint16_t local_port,
    std::string remote_host, std::uint16_t remote_port, std::optional<std::string> policy) {
    std::string forward_id = nuvrel_core::runtime::new_uuid_v4();
    auto bind_policy = portforward::parse_bind_policy(policy);
    std::vector<std::uint16_t> candidates = portforward::candidate_ports(bind_policy, local_port);
    std::uint16_t port = candidates.front();
    auto record = portforward::new_port_forward(forward_id, session_id, port, remote_host,
                                                remote_port, bind_policy);
    std::optional<session::SessionHandle> handle;
    {
        auto guard = co_await supervisor->lock();
        handle = guard->get_session(session_id);
        if (!handle)
            co_return json::unexpected(fmt::format("세션을 찾을 수 없습니다: {}", session_id));
        // A local session has no server to carry connections to: the forward would only ever
        // wait.
        auto info = guard->session_info(session_id);
        if (info && info->kind == model::SessionKind::Local)
            co_return json::unexpected(
                fmt::format("로컬 세션에는 포트 포워딩을 만들 수 없습니다: {}", session_id));
        // Stored before the actor can see the command, so every forward event names a known id.
        guard->insert_forward(std::move(record));
    }
    // Sent after the lock is released: a full command channel must not hold up every other
    // command that needs the supervisor.
    session::SessionCommand start =
        session::command::StartForward{forward_id,
                                       port,
                                       std::move(remote_host),
                                       remote_port,
                                       {candidates.begin() + 1, candidates.end()}};
    bool sent = co_await handle->send(std::move(start));
    if (!sent) co_return json::unexpected(std::string("포워딩 명령 전송 실패: channel closed"));
    co_return forward_id;
}

Task<void> close_forward(app::SharedSupervisor supervisor, std::string forward_id) {
    std::shared_ptr<portforward::LiveForwards> forwards;
    {
        auto guard = co_await supervisor->lock();
        guard->close_forward(forward_id);
        forwards = guard->session_work.forwards;
    }
    // Otherwise the port would go on forwarding after the user closed it. The listener's end
    // publishes "forward:closed".
    forwards->stop(forward_id);
}

Task<std::vector<model::PortForward>> list_forwards(app::SharedSupervisor supervisor,
                                                    std::optional<std::string> session_id) {
    auto guard = co_await supervisor->lock();
    if (session_id) co_return guard->forwards_of_session(*session_id);
    co_return guard->all_forwards();
}

void register_forward_commands(CommandTable& table) {
    table.add("create_forward", {"sessionId", "localPort", "remoteHost", "remotePort", "policy"},
              with_app_state([](CommandContext&, app::AppState& state, std::string session_id,
                                std::uint16_t local_port, std::string remote_host,
                                std::uint16_t remote_port,
                                std::optional<std::string> policy) -> Task<CommandResult> {
                  auto id = co_await create_forward(state.supervisor, std::move(session_id),
                                                    local_port, std::move(remote_host), remote_port,
                                                    std::move(policy));
                  if (!id) co_return command_error(std::move(id).error());
                  co_return JsonValue(std::move(*id));
              }));
    table.add("close_forward", {"forwardId"},
              with_app_state([](CommandContext&, app::AppState& state,
                                std::string forward_id) -> Task<CommandResult> {
                  co_await close_forward(state.supervisor, std::move(forward_id));
                  co_return JsonValue();
              }));
    table.add("list_forwards", {"sessionId"},
              with_app_state([](CommandContext&, app::AppState& state,
                                std::optional<std::string> session_id) -> Task<CommandResult> {
                  auto records = co_await list_forwards(state.supervisor, std::move(session_id));
                  // Written as text so each object keeps its declared key order.
                  co_return json_text_result(json::write(records));
              }));
}

}  // namespace nuvrel_app_lib
