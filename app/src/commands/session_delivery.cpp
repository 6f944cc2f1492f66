/*
 * Hands one command to a session's actor and turns the outcome into a page command's answer. The
 * handle is looked up and tried without waiting under the supervisor lock; only a full channel
 * leads on to a second, waiting send after the lock is gone. The outcome then becomes success or
 * one of two error texts.
 */
#include "commands/session_delivery.hpp"

#include <optional>

namespace nuvrel_app_lib {

namespace runtime = nuvrel_core::runtime;
namespace session = nuvrel_core::session;

runtime::Task<Delivery> deliver(const nuvrel_core::app::SharedSupervisor& supervisor,
                                std::string_view session_id, session::SessionCommand command) {
    // Lives outside the locked block, so the handle outlasts the guard and can still be used for
    // the waiting send.
    std::optional<session::SessionHandle> handle;
    {
        auto guard = co_await supervisor->lock();
        handle = guard->get_session(session_id);
        if (!handle) co_return Delivery::NotFound;
        switch (handle->try_send(std::move(command))) {
            case runtime::SendResult::Sent:
                co_return Delivery::Sent;
            case runtime::SendResult::Closed:
                co_return Delivery::ActorGone;
            case runtime::SendResult::Full:
                // Leaves the block, which releases the guard before the wait.
                break;
        }
    }
    // try_send leaves the command in place unless it was sent.
    bool sent = co_await handle->send(std::move(command));  // NOLINT(bugprone-use-after-move)
    co_return sent ? Delivery::Sent : Delivery::ActorGone;
}

nuvrel_core::json::Result<void, std::string> delivery_answer(Delivery delivery,
                                                             std::string_view session_id,
                                                             std::string_view what) {
    switch (delivery) {
        case Delivery::Sent:
            return {};
        case Delivery::NotFound:
            return nuvrel_core::json::unexpected("Session not found: " + std::string(session_id));
        case Delivery::ActorGone:
            // Goes on to the channel error below the switch.
            break;
    }
    return nuvrel_core::json::unexpected("Failed to send " + std::string(what) +
                                         " command: channel closed");
}

}  // namespace nuvrel_app_lib
