#pragma once
// One GET over http or https (redirects too, at most 5) with libcurl, run on the calling
// thread: the body up to a cap, with a callback per received chunk.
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
    std::chrono::seconds timeout{30};
    // The announced size (when the server sends one), once before the first chunk.
    std::function<void(std::optional<std::uint64_t>)> on_start{};
    std::function<void(std::size_t)> on_chunk{};
};

nuvrel_core::json::Result<std::string, std::string> http_get(const std::string& url,
                                                             const HttpGetOptions& options);

}  // namespace nuvrel_app_lib
