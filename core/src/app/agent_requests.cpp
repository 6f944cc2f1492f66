#include "app/agent_requests.hpp"

namespace nuvrel_core::app {

void AgentRequestTable::insert_agent_request(AgentRequest request) {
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

}  // namespace nuvrel_core::app
