#pragma once
// The relay's fixed port on 127.0.0.1, where agents find it.
#include <cstdint>

namespace nuvrel_core::model {

inline constexpr std::uint16_t kDefaultRelayPort = 9800;

}  // namespace nuvrel_core::model
