#pragma once
// An agent's arguments as the agent-request table and the audit lines keep them: a request body
// may carry megabytes, which the table, which keeps every request, must not hold. The call
// itself and the approval card still get the arguments whole.
//
//   request.params = shown_value(params);   // {"name":"write","arguments":{"text":"ab…(총 …)"}}

#include <cstddef>

#include "json/value.hpp"

namespace nuvrel_core::relay {

// The largest params (as compact JSON) an approval card shows whole; a call with larger ones is
// refused rather than asked about.
inline constexpr std::size_t kWholeValueBytes = 1024 * 1024;
// About how many bytes of text one shown value keeps in all.
inline constexpr std::size_t kShownValueBytes = 8 * 1024;
// Members of one array or object shown before the count of the rest.
inline constexpr std::size_t kShownMembers = 32;

// A copy of `value` with every text (keys too) cut to its excerpt, every array and object to its
// first kShownMembers members and then a count of them all, and past kShownValueBytes of text
// each remaining value replaced by "…".
json::JsonValue shown_value(const json::JsonValue& value);

}  // namespace nuvrel_core::relay
