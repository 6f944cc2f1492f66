#pragma once
// One relay request out of the HTTP library's form, or parsed whole from raw bytes (what a
// connection would have read) with the relay's limits.

#include <optional>
#include <string_view>

#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>

#include "relay/http_types.hpp"

namespace nuvrel_core::relay {

using BeastRequest = boost::beast::http::request<boost::beast::http::string_body>;

// Keeps every Host, Origin and X-Nuvrel-Token value (names without regard to case); the body
// is moved out.
RelayRequest from_beast(BeastRequest& request);

// Nullopt when the bytes are not one complete request within the limits.
std::optional<RelayRequest> read_relay_request(std::string_view raw, const RelayLimits& limits);

}  // namespace nuvrel_core::relay
