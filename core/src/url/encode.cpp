/*
 * Encodes in one pass, byte by byte, so a UTF-8 character beyond ASCII becomes several escapes.
 */
#include "url/encode.hpp"

namespace nuvrel_core::url {
namespace {

// Not by std::isalnum, whose answer depends on the locale.
bool unreserved(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.' || c == '_' || c == '~';
}

}  // namespace

std::string url_encode(std::string_view text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    // Only a lower bound: an escaped byte takes three.
    out.reserve(text.size());
    for (char ch : text) {
        // A negative char would index before kHex once shifted.
        auto c = static_cast<unsigned char>(ch);
        if (unreserved(c)) {
            out.push_back(ch);
        } else {
            out.push_back('%');
            // 0xED gives 14 and 13, so "%ED".
            out.push_back(kHex[c >> 4]);
            out.push_back(kHex[c & 0x0F]);
        }
    }
    return out;
}

}  // namespace nuvrel_core::url
