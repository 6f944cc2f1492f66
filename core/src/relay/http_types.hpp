#pragma once
// One relay request and its reply, free of the HTTP library so that the handling can be
// driven from tests and the fuzzer without a socket.

#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

namespace nuvrel_core::relay {

struct RelayRequest {
    std::string method;                // as sent: "POST", "GET", ...
    std::string target;                // request target: "/mcp?x=1"
    std::vector<std::string> hosts;    // every Host field value
    std::vector<std::string> origins;  // every Origin field value
    std::vector<std::string> tokens;   // every X-Nuvrel-Token field value, in order
    std::string body;
};

struct RelayResponse {
    unsigned status = 200;
    std::string body;
    // With "Content-Type: application/json" and "Access-Control-Allow-Origin:
    // http://localhost"; a notification's 202 carries neither.
    bool json_headers = true;
    // The request carried a live token: its connection is no stranger any more.
    bool token_accepted = false;
};

// Limits of the HTTP side. An agent's request line and headers are small; a tool call's
// arguments may carry a file, hence the larger body cap.
struct RelayLimits {
    std::size_t max_header_bytes = 16 * 1024;
    std::size_t max_body_bytes = 8 * 1024 * 1024;
    // How long a connection may sit between requests, or take to send one.
    std::chrono::milliseconds idle_timeout{std::chrono::seconds(60)};
    // How long a connection that has not shown a live token yet may take to send its request's
    // headers; such connections are bounded too.
    std::chrono::milliseconds stranger_header_timeout{std::chrono::seconds(5)};
    std::size_t strangers_per_listener = 128;
    std::size_t strangers_per_peer = 64;
};

}  // namespace nuvrel_core::relay
