// Boost.Asio's TLS code (OpenSSL), compiled once here for the HTTPS transport; see
// runtime/asio_impl.cpp.
#include <boost/asio/ssl/impl/src.hpp>
