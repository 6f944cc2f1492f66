#pragma once
// The capability names agents use in their requests ("screenshot", "tool.call:run_tests").

#include <optional>
#include <string>
#include <string_view>

#include "model/audit.hpp"

namespace nuvrel_core::policy {

using model::Capability;

// The whole name, exactly (case, blanks and all): the fixed names first, then
// "tool.call:" followed by any tool name (empty included). Anything else: none.
std::optional<Capability> parse_capability(std::string_view name);

// The name the relay and the page use: "screen.capture" and the like, "tool.call:" followed by
// the tool name for a tool call.
std::string capability_name(const Capability& capability);

}  // namespace nuvrel_core::policy
