#pragma once
// One GET of an update file (the release manifest or a release) with libcurl, run on the
// calling thread: the body up to a cap, with a callback per received chunk. Only https is
// fetched, on the first request and on every redirect (at most 5, each checked before it is
// followed), so nobody on the network path can swap what is downloaded. Plain http is taken
// only from 127.0.0.1 or [::1] and only when the caller allows it: a build whose update
// endpoint is such an address, made for its end-to-end test.
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "json/result.hpp"

namespace nuvrel_app_lib {

struct HttpGetOptions {
    std::size_t max_bytes = 1024 * 1024;
    std::chrono::seconds timeout{30};  // for the whole GET, redirects included
    bool allow_loopback_http = false;
    // The announced size (when the server sends one), once before the first chunk.
    std::function<void(std::optional<std::uint64_t>)> on_start{};
    std::function<void(std::size_t)> on_chunk{};
};

nuvrel_core::json::Result<std::string, std::string> http_get(const std::string& url,
                                                             const HttpGetOptions& options);

// Whether `url` may be fetched: https, or plain http on 127.0.0.1 or [::1] when
// `allow_loopback_http`; otherwise the reason.
nuvrel_core::json::Result<void, std::string> check_update_url(const std::string& url,
                                                              bool allow_loopback_http);

// Whether `url` is plain http on 127.0.0.1 or [::1].
bool is_loopback_http(const std::string& url);

}  // namespace nuvrel_app_lib
