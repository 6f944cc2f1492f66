#pragma once
// The agent-request table: every request an agent made, by request id, for the life of the
// process (nothing is removed). The supervisor keeps it behind its own asynchronous mutex;
// each operation is one short step under that lock, never together with another inner lock.
//
// Waiting for the user's answer is not this table's job and needs no change to it: the
// request id is the key that ties the two together. A caller that must wait (the relay's
// tool call) inserts its request here as waiting_approval, then, under the relay's own lock,
// puts a one-shot sender under the same id in a waiter map
// (std::unordered_map<std::string, runtime::OneShot<UserDecision>::Sender>), releases every
// lock and awaits the receiver with its time limit. The approval command looks the request
// up here, takes the sender for that id out of the waiter map and sends the decision, then
// sets the status here. A request id with no waiter (a page-filed request) is answered in
// the table alone.

#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "model/audit.hpp"

namespace nuvrel_core::app {

using model::AgentRequest;
using model::AgentRequestStatus;

class AgentRequestTable {
public:
    // Replaces a request stored under the same id.
    void insert_agent_request(AgentRequest request);
    std::optional<AgentRequest> get_agent_request(std::string_view id) const;
    // An id that is not in the table changes nothing.
    void set_agent_request_status(std::string_view id, AgentRequestStatus status);
    // The requests waiting for the user, in no particular order.
    std::vector<AgentRequest> list_agent_requests() const;

    // Moves the request from waiting to `status` and gives it back; none (and no change) when
    // it is not waiting. Whoever moves a request away from waiting owns its outcome: an
    // answer, a time-out and an ending session each try this, and only one succeeds.
    std::optional<AgentRequest> settle_waiting(std::string_view id, AgentRequestStatus status);
    // The same for every waiting request of the session.
    std::vector<AgentRequest> settle_waiting_of_session(std::string_view session_id,
                                                        const AgentRequestStatus& status);

    std::size_t size() const { return requests_.size(); }

private:
    struct IdHash {
        using is_transparent = void;
        std::size_t operator()(std::string_view id) const noexcept {
            return std::hash<std::string_view>{}(id);
        }
    };
    std::unordered_map<std::string, AgentRequest, IdHash, std::equal_to<>> requests_;
};

}  // namespace nuvrel_core::app
