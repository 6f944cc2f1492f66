// Boost.Asio's non-template code, compiled once here instead of inline in every file that uses
// Asio (the whole build defines BOOST_ASIO_SEPARATE_COMPILATION).
#include <boost/asio/impl/src.hpp>
