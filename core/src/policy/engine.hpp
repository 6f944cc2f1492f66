#pragma once
// PolicyEngine: answers allow, deny or ask for a capability an agent asks for in a
// session. The supervisor keeps one behind its own asynchronous mutex; lock it for one
// call and hold no other lock meanwhile. Nothing here waits or does I/O.
//
//   auto decision = engine.evaluate(session_id, host, capability);
//   engine.record_session_decision(session_id, capability, PolicyDecision::Allow);  // allow_session
//   engine.end_session(session_id);     // the session closed: its grants go with it
//
// Order of evaluation: the session's grant for exactly that capability (a tool call's
// grant names one tool), then the rules from the last to the first, then the default.

#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "model/audit.hpp"

namespace nuvrel_core::policy {

using model::Capability;
using model::PolicyDecision;

struct PolicyRule {
    std::string host_pattern;  // see policy/host_pattern.hpp
    Capability capability;
    PolicyDecision decision = PolicyDecision::Ask;
};

class PolicyEngine {
public:
    // No rules, no grants, default ask.
    PolicyEngine() = default;
    PolicyEngine(std::vector<PolicyRule> rules, PolicyDecision default_decision)
        : rules_(std::move(rules)), default_decision_(default_decision) {}

    PolicyDecision evaluate(std::string_view session_id, std::string_view host,
                            const Capability& capability) const;

    // Replaces an earlier grant of the same session and capability.
    void record_session_decision(std::string_view session_id, Capability capability,
                                 PolicyDecision decision);

    // Drops every grant of the session. A grant lives no longer than its session.
    void end_session(std::string_view session_id);

    const std::vector<PolicyRule>& rules() const { return rules_; }
    PolicyDecision default_decision() const { return default_decision_; }

private:
    struct IdHash {
        using is_transparent = void;
        std::size_t operator()(std::string_view id) const noexcept {
            return std::hash<std::string_view>{}(id);
        }
    };
    using Grants = std::unordered_map<Capability, PolicyDecision>;

    std::vector<PolicyRule> rules_;
    std::unordered_map<std::string, Grants, IdHash, std::equal_to<>> session_grants_;
    PolicyDecision default_decision_ = PolicyDecision::Ask;
};

}  // namespace nuvrel_core::policy
