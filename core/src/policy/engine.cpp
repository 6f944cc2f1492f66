/*
 * Decides on a capability by looking at the session's recorded decisions, then the rules, then the
 * default. record_session_decision and end_session change only the recorded decisions; the rules
 * stay fixed.
 */
#include "policy/engine.hpp"

#include "policy/host_pattern.hpp"

namespace nuvrel_core::policy {

PolicyDecision PolicyEngine::evaluate(std::string_view session_id, std::string_view host,
                                      const Capability& capability) const {
    if (auto session = session_grants_.find(session_id); session != session_grants_.end()) {
        // A recorded Deny or Ask also ends the search here, ahead of the rules.
        if (auto grant = session->second.find(capability); grant != session->second.end())
            return grant->second;
    }
    // Scanned backwards, so a specific rule placed after a "*" rule overrides it.
    for (auto rule = rules_.rbegin(); rule != rules_.rend(); ++rule) {
        if (rule->capability == capability && host_pattern_matches(rule->host_pattern, host))
            return rule->decision;
    }
    return default_decision_;
}

void PolicyEngine::record_session_decision(std::string_view session_id, Capability capability,
                                           PolicyDecision decision) {
    auto session = session_grants_.find(session_id);
    if (session == session_grants_.end())
        session = session_grants_.emplace(std::string(session_id), Grants{}).first;
    // A plain emplace would keep the earlier decision.
    session->second.insert_or_assign(std::move(capability), decision);
}

// An unknown session is left as a no-op.
void PolicyEngine::end_session(std::string_view session_id) {
    if (auto session = session_grants_.find(session_id); session != session_grants_.end())
        session_grants_.erase(session);
}

}  // namespace nuvrel_core::policy
