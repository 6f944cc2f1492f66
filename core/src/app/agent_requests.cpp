/*
 * Stores agent requests in a hash map and moves them from one status to the next. Reads hand out
 * copies, so changing a returned request leaves the table as it was. The two settling calls check
 * for WaitingApproval before they write, so the first of several competing calls wins, while
 * set_agent_request_status overwrites whatever status is there. Nothing here locks, so callers
 * must serialise access.
 */
#include "app/agent_requests.hpp"

namespace nuvrel_core::app {

void AgentRequestTable::insert_agent_request(AgentRequest request) {
    // The key needs its own copy of the id, because the request holding the original is moved away
    // in the same call.
    std::string id = request.id;
    requests_.insert_or_assign(std::move(id), std::move(request));
}

std::optional<AgentRequest> AgentRequestTable::get_agent_request(std::string_view id) const {
    auto it = requests_.find(id);
    if (it == requests_.end()) return std::nullopt;
    return it->second;
}

void AgentRequestTable::set_agent_request_status(std::string_view id, AgentRequestStatus status) {
    if (auto it = requests_.find(id); it != requests_.end()) it->second.status = std::move(status);
}

std::vector<AgentRequest> AgentRequestTable::list_agent_requests() const {
    std::vector<AgentRequest> waiting;
    for (const auto& [id, request] : requests_) {
        if (request.status.kind == AgentRequestStatus::Kind::WaitingApproval)
            waiting.push_back(request);
    }
    return waiting;
}

std::optional<AgentRequest> AgentRequestTable::settle_waiting(std::string_view id,
                                                              AgentRequestStatus status) {
    auto it = requests_.find(id);
    if (it == requests_.end() ||
        it->second.status.kind != AgentRequestStatus::Kind::WaitingApproval)
        return std::nullopt;
    it->second.status = std::move(status);
    return it->second;
}

std::vector<AgentRequest> AgentRequestTable::settle_waiting_of_session(
    std::string_view session_id, const AgentRequestStatus& status) {
    std::vector<AgentRequest> settled;
    for (auto& [id, request] : requests_) {
        if (request.session_id != session_id ||
            request.status.kind != AgentRequestStatus::Kind::WaitingApproval)
            continue;
        request.status = status;
        // Copied after the status write, so the caller receives the settled state.
        settled.push_back(request);
    }
    return settled;
}

}  // namespace nuvrel_core::app
