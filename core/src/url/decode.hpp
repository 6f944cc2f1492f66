#pragma once
// Percent-decoding, in the two rules URLs are read by: "%XY" becomes its byte in both, a "%"
// without two hex digits after it stays as it is, and "+" is either kept (a URL's own rule, as
// an OAuth redirect's query is read) or a space (form encoding, as a browser writes a query).
#include <string>
#include <string_view>

namespace nuvrel_core::url {

// "+" stays "+".
std::string percent_decode(std::string_view text);
// "+" is a space.
std::string form_decode(std::string_view text);

}  // namespace nuvrel_core::url
