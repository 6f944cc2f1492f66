// Remote (reverse) forwards: the server listens on a port of its 127.0.0.1 and opens a
// forwarded-tcpip channel for each connection there; the channel is relayed to 127.0.0.1 on the
// local port that the connection's ReverseForwards map gives for the bound port. Not
// "localhost": for that sshd binds every loopback address it can and grants the forward with
// one, so another user holding the port on ::1 would take what agents send to "localhost".
//
//   auto bound = co_await request_remote_forward(conn, 0);     // 0: a free port is chosen
//   conn.reverse_forwards()->insert(*bound, local_port);       // from now on it is relayed
//   ...
//   conn.reverse_forwards()->remove(*bound);                   // ignored from now on
//   co_await cancel_remote_forward(conn, *bound);
#pragma once

#include <cstdint>

#include "json/result.hpp"
#include "runtime/task.hpp"
#include "ssh/error.hpp"

namespace nuvrel_core::ssh {

class SshConnection;

inline constexpr const char* kRemoteForwardAddress = "127.0.0.1";

// The port bound on the server. Port 0 does not go to the server as 0 (the library may then
// report the port of another reply while other channels are busy): ports of the dynamic range
// are asked for in turn, a few times, until the server grants one.
runtime::Task<json::Result<std::uint32_t, SshError>> request_remote_forward(
    SshConnection& connection, std::uint16_t remote_port);

runtime::Task<json::Result<void, SshError>> cancel_remote_forward(SshConnection& connection,
                                                                  std::uint32_t remote_port);

}  // namespace nuvrel_core::ssh
