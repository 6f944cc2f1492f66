#include "desktop/output_script.hpp"

namespace nuvrel_app_lib::desktop {
namespace {

std::size_t base64_size(std::size_t bytes) {
    return (bytes + 2) / 3 * 4;
}

// Writes the base64 of `bytes` at `out` (base64_size(bytes.size()) characters): a delivery is
// megabytes during a flood, encoded on the window's thread, so it is one plain pass.
void encode_base64(std::span<const std::uint8_t> bytes, char* out) {
    static constexpr char kAlphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    const std::uint8_t* in = bytes.data();
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3, out += 4) {
        const std::uint32_t v = (in[i] << 16) | (in[i + 1] << 8) | in[i + 2];
        out[0] = kAlphabet[v >> 18];
        out[1] = kAlphabet[(v >> 12) & 63];
        out[2] = kAlphabet[(v >> 6) & 63];
        out[3] = kAlphabet[v & 63];
    }
    if (const std::size_t rest = bytes.size() - i; rest > 0) {
        const std::uint32_t v = (in[i] << 16) | (rest == 2 ? in[i + 1] << 8 : 0);
        out[0] = kAlphabet[v >> 18];
        out[1] = kAlphabet[(v >> 12) & 63];
        out[2] = rest == 2 ? kAlphabet[(v >> 6) & 63] : '=';
        out[3] = '=';
    }
}

}  // namespace

std::string base64(std::span<const std::uint8_t> bytes) {
    std::string out(base64_size(bytes.size()), '\0');
    encode_base64(bytes, out.data());
    return out;
}

GVariant* output_delivery_arguments(std::string_view session_id,
                                    std::span<const std::uint8_t> bytes, bool replay) {
    // Encoded straight into the string the call takes over: no copy of megabytes.
    const std::size_t size = base64_size(bytes.size());
    auto* data = static_cast<gchar*>(g_malloc(size + 1));
    encode_base64(bytes, data);
    data[size] = '\0';
    GVariantBuilder args;
    g_variant_builder_init(&args, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(
        &args, "{sv}", "id",
        g_variant_new_take_string(g_strndup(session_id.data(), session_id.size())));
    g_variant_builder_add(&args, "{sv}", "data", g_variant_new_take_string(data));
    // Only numbers, strings and dictionaries cross into the page.
    g_variant_builder_add(&args, "{sv}", "replay", g_variant_new_int32(replay ? 1 : 0));
    return g_variant_builder_end(&args);
}

}  // namespace nuvrel_app_lib::desktop
