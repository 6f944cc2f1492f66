// Boost.Beast's non-template code, compiled once here for the files that speak HTTP (the whole
// build defines BOOST_BEAST_SEPARATE_COMPILATION).
#include <boost/beast/src.hpp>
