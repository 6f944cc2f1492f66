// The socket inside a ForwardConnection.
#pragma once

#include <boost/asio/ip/tcp.hpp>

#include "session/forward_connection.hpp"

namespace nuvrel_core::session {

struct ForwardStream {
    boost::asio::ip::tcp::socket socket;
};

}  // namespace nuvrel_core::session
