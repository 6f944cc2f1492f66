/*
 * Decodes percent escapes in one left-to-right pass, with both public functions sharing a loop
 * that differs only in its treatment of "+".
 */
#include "url/decode.hpp"

#include "url/ascii.hpp"

namespace nuvrel_core::url {
namespace {

std::string decode(std::string_view text, bool plus_is_space) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // "%41" gives 4 * 16 + 1 = 65, "A". Decoded bytes are not scanned again, so "%2541" yields
        // "%41".
        if (text[i] == '%' && i + 2 < text.size()) {
            const int hi = hex_value(text[i + 1]), lo = hex_value(text[i + 2]);
            if (hi >= 0 && lo >= 0) {
                out += static_cast<char>(hi * 16 + lo);
                i += 2;
                continue;
            }
        }
        out += plus_is_space && text[i] == '+' ? ' ' : text[i];
    }
    return out;
}

}  // namespace

std::string percent_decode(std::string_view text) {
    return decode(text, false);
}

std::string form_decode(std::string_view text) {
    return decode(text, true);
}

}  // namespace nuvrel_core::url
