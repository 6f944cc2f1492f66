// The program's packaged configuration. The update endpoint and public key are build
// settings (CMake cache NUVREL_UPDATER_ENDPOINT / NUVREL_UPDATER_PUBKEY).
#include <stdexcept>

#include "framework/app_context.hpp"

#ifndef NUVREL_UPDATER_ENDPOINT
#error "NUVREL_UPDATER_ENDPOINT must be defined by the build"
#endif
#ifndef NUVREL_UPDATER_PUBKEY
#error "NUVREL_UPDATER_PUBKEY must be defined by the build"
#endif

namespace nuvrel_app_lib {

// Eats the text from the front: each pass takes one number and, for the first two, the dot after
// it. Exactly three numbers must use up the whole text, so "1.2" and "1.2.3-beta" both give
// nullopt.
std::optional<SemVer> parse_semver(std::string_view text) {
    SemVer v;
    std::uint64_t* parts[] = {&v.major, &v.minor, &v.patch};
    for (int i = 0; i < 3; ++i) {
        if (text.empty() || !std::isdigit(static_cast<unsigned char>(text[0]))) return std::nullopt;
        // A lone 0 is a valid part, but a leading zero as in "01" is refused.
        if (text[0] == '0' && text.size() > 1 && std::isdigit(static_cast<unsigned char>(text[1])))
            return std::nullopt;
        std::uint64_t n = 0;
        std::size_t k = 0;
        while (k < text.size() && std::isdigit(static_cast<unsigned char>(text[k]))) {
            // Checked before the multiplication so that n * 10 + 9 still fits in 64 bits whatever
            // the next digit is. The price is that the six largest values, from
            // 18446744073709551610 on, are refused too.
            if (n > (UINT64_MAX - 9) / 10) return std::nullopt;
            n = n * 10 + static_cast<std::uint64_t>(text[k] - '0');
            ++k;
        }
        *parts[i] = n;
        text.remove_prefix(k);
        if (i < 2) {
            if (text.empty() || text[0] != '.') return std::nullopt;
            text.remove_prefix(1);
        }
    }
    if (!text.empty()) return std::nullopt;
    return v;
}

namespace {

constexpr std::string_view kVersion = nuvrel_core::kProgramVersion;
constexpr std::string_view kDevUrl = "http://localhost:1420";

// The default window icon: a rounded square in the accent colour.
std::array<std::uint8_t, 32 * 32 * 4> default_icon() {
    std::array<std::uint8_t, 32 * 32 * 4> px{};
    for (int y = 0; y < 32; ++y) {
        for (int x = 0; x < 32; ++x) {
            // Distance past the 6 to 25 band, 0 within it, so only the corners are rounded. Pixel
            // (2,2) gives 4 and 4, and 32 is within 36, so it is painted; (1,1) gives 5 and 5, and
            // 50 leaves it out.
            int dx = x < 6 ? 6 - x : (x > 25 ? x - 25 : 0);
            int dy = y < 6 ? 6 - y : (y > 25 ? y - 25 : 0);
            bool inside = dx * dx + dy * dy <= 36;
            // Pixels are stored row by row, four bytes each; those outside the shape keep the
            // zeros px started with.
            std::uint8_t* p = &px[static_cast<std::size_t>(y * 32 + x) * 4];
            if (inside) {
                p[0] = 0x3b;
                p[1] = 0x82;
                p[2] = 0xf6;
                p[3] = 0xff;
            }
        }
    }
    return px;
}

}  // namespace

// Fills the context from build-time constants and throws std::runtime_error when the version or
// the development address is malformed, so a bad build setting stops here. The context keeps only
// a pointer to assets, which must therefore outlive it.
AppContext build_app_context(const EmbeddedAssets& assets) {
    AppContext ctx;
    ctx.product_name = "Nuvrel";
    ctx.identifier = "com.kolvane.nuvrel";
    ctx.version = std::string(kVersion);
    auto semver = parse_semver(kVersion);
    if (!semver) throw std::runtime_error("the packaged version is not a semantic version");
    ctx.semver = *semver;
    if (!kDevUrl.starts_with("http://") || kDevUrl.size() <= 7) {
        throw std::runtime_error("the development server address is not a URL");
    }
    ctx.dev_url = std::string(kDevUrl);
    ctx.frontend_dist = "../dist";
    ctx.package = PackageInfo{"Nuvrel", std::string(kVersion), {}, "", "nuvrel-app"};

    WindowConfig main;
    main.label = "main";
    main.url = "index.html";
    main.title = "Nuvrel";
    main.width = 1200;
    main.height = 800;
    main.decorations = false;
    ctx.windows.push_back(main);

    // One value feeds both the content security policy and the updater settings below, so the two
    // can't name different endpoints.
    const std::string endpoint = NUVREL_UPDATER_ENDPOINT;
    ctx.csp = ContentSecurityPolicy::for_pages(https_origin(endpoint));
    ctx.permissions = PermissionTable::packaged();
    ctx.assets = &assets;
    ctx.default_window_icon = default_icon();
    ctx.plugins = JsonValue::object({
        {"updater", JsonValue::object({{"endpoints", JsonValue::array({JsonValue(endpoint)})},
                                       {"pubkey", JsonValue(NUVREL_UPDATER_PUBKEY)}})},
    });
    return ctx;
}

}  // namespace nuvrel_app_lib
