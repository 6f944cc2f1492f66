#include "desktop/output_script.hpp"

#include "json/writer.hpp"

namespace nuvrel_app_lib::desktop {

std::string base64(std::span<const std::uint8_t> bytes) {
    static constexpr char kAlphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        const std::uint32_t v = (bytes[i] << 16) | (bytes[i + 1] << 8) | bytes[i + 2];
        out += kAlphabet[v >> 18];
        out += kAlphabet[(v >> 12) & 63];
        out += kAlphabet[(v >> 6) & 63];
        out += kAlphabet[v & 63];
    }
    if (const std::size_t rest = bytes.size() - i; rest > 0) {
        const std::uint32_t v = (bytes[i] << 16) | (rest == 2 ? bytes[i + 1] << 8 : 0);
        out += kAlphabet[v >> 18];
        out += kAlphabet[(v >> 12) & 63];
        out += rest == 2 ? kAlphabet[(v >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

std::string output_delivery_script(std::string_view session_id, std::span<const std::uint8_t> bytes,
                                   bool replay) {
    std::string script = "window.__nuvrelOutput&&window.__nuvrelOutput(";
    nuvrel_core::json::write_string(script, session_id);
    script += ",\"";
    script += base64(bytes);
    script += replay ? "\",true);" : "\");";
    return script;
}

}  // namespace nuvrel_app_lib::desktop
