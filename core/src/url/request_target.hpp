#pragma once
// The target of an HTTP request split up, and the values of its query.
#include <optional>
#include <string>
#include <string_view>

namespace nuvrel_core::url {

// Origin form ("/path?query") is what browsers send; absolute form ("http://host:port/path",
// also "ws://") is what an HTTP/1.1 server must take as well, its authority then standing for
// the host. The parts point into the target given.
struct RequestTarget {
    std::string_view authority;  // empty in origin form
    std::string_view path;
    std::string_view query;
};

// Nothing for a target of neither form, another scheme, or an absolute form without authority
// or with a query but no path.
std::optional<RequestTarget> split_target(std::string_view target);

// The form-decoded value of the first parameter named `key` ("" when it has no "="), or nothing.
std::optional<std::string> query_param(std::string_view query, std::string_view key);

}  // namespace nuvrel_core::url
