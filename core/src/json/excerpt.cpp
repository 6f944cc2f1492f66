#include "json/excerpt.hpp"

namespace nuvrel_core::json {

std::string excerpt(std::string_view value, std::size_t limit) {
    if (value.size() <= limit) return std::string(value);
    std::size_t cut = limit;
    // Back to the start of the character that the limit falls in.
    while (cut > 0 && (static_cast<unsigned char>(value[cut]) & 0xC0) == 0x80)
        --cut;
    return std::string(value.substr(0, cut)) + "…(총 " + std::to_string(value.size()) + "바이트)";
}

}  // namespace nuvrel_core::json
