// What an SSH session actor needs to reconnect by itself.
#pragma once

#include <cstdint>
#include <string>

#include "model/requests.hpp"

namespace nuvrel_core::session {

struct ReconnectConfig {
    std::string host;
    std::uint16_t port = 22;
    std::string username;
    model::AuthMethod auth;
    std::uint32_t cols = 80;
    std::uint32_t rows = 24;
    std::uint32_t max_attempts = 5;
};

}  // namespace nuvrel_core::session
