// A local TCP connection accepted by a port-forward listener, on its way to the actor that owns
// the SSH session. The socket stays behind a pointer so this header does not pull in Asio.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "runtime/channel.hpp"

namespace nuvrel_core::session {

// Defined in session/forward_stream.hpp.
struct ForwardStream;
struct ForwardStreamDeleter {
    void operator()(ForwardStream* stream) const;
};

struct ForwardConnection {
    std::unique_ptr<ForwardStream, ForwardStreamDeleter> stream;
    std::string forward_id;
    std::string remote_host;
    std::uint16_t remote_port = 0;
};

inline constexpr std::size_t kForwardConnectionCapacity = 256;

using ForwardConnectionChannel = runtime::Channel<ForwardConnection>;
using ForwardConnectionSender = ForwardConnectionChannel::Sender;
using ForwardConnectionReceiver = ForwardConnectionChannel::Receiver;

}  // namespace nuvrel_core::session
