/*
 * Decides whether an update manifest offers something newer for a platform. newer_release compares
 * versions before it looks up the platform entry, and ends in a Release, an empty optional when
 * nothing is newer, or an error for a manifest it cannot use. The platform key and the file name
 * follow the architecture compiled for, each with its own spelling of it.
 */
#include "framework/update/release_manifest.hpp"

#include <tuple>

#include "json/reader.hpp"

namespace nuvrel_app_lib {

namespace json = nuvrel_core::json;

namespace {

// A member of another type counts as missing, so a numeric "version" gives the missing-version
// error.
std::optional<std::string> text_member(const JsonValue& v, std::string_view key) {
    const JsonValue* m = v.get(key);
    if (!m || !m->is_string()) return std::nullopt;
    return *m->as_string();
}

// Compares numbers from major to patch: 0.2.14 is newer than 0.2.9, which a text comparison would
// get wrong. Equal versions are not newer.
bool newer(const SemVer& a, const SemVer& b) {
    return std::tie(a.major, a.minor, a.patch) > std::tie(b.major, b.minor, b.patch);
}

}  // namespace

std::string_view update_platform() {
#if defined(__x86_64__)
    return "linux-x86_64";
#elif defined(__aarch64__)
    return "linux-aarch64";
#else
    return "linux-unknown";
#endif
}

// On x86-64, "0.2.14" gives "nuvrel_0.2.14_amd64"; pass the version without a leading "v".
std::string release_file_name(std::string_view version) {
#if defined(__x86_64__)
    constexpr std::string_view arch = "amd64";
#elif defined(__aarch64__)
    constexpr std::string_view arch = "arm64";
#else
    constexpr std::string_view arch = "unknown";
#endif
    return "nuvrel_" + std::string(version) + "_" + std::string(arch);
}

json::Result<std::optional<Release>, std::string> newer_release(std::string_view manifest_json,
                                                                const SemVer& current,
                                                                std::string_view platform) {
    auto doc = json::parse(manifest_json);
    if (!doc || !doc->is_object())
        return json::unexpected(std::string("업데이트 정보를 읽을 수 없습니다"));
    auto version = text_member(*doc, "version");
    if (!version) return json::unexpected(std::string("업데이트 정보에 버전이 없습니다"));
    // A view into `version`, which must stay unchanged until r.version copies it. "v0.2.14" is
    // read and stored as "0.2.14".
    std::string_view bare = *version;
    if (bare.starts_with('v')) bare.remove_prefix(1);
    auto offered = parse_semver(bare);
    if (!offered)
        return json::unexpected("업데이트 버전을 읽을 수 없습니다: " + std::string(*version));
    // Returns before the platform lookup, so an old manifest without this platform is no error.
    if (!newer(*offered, current)) return std::optional<Release>{};

    const JsonValue* platforms = doc->get("platforms");
    const JsonValue* entry = platforms ? platforms->get(platform) : nullptr;
    auto url = entry ? text_member(*entry, "url") : std::nullopt;
    auto signature = entry ? text_member(*entry, "signature") : std::nullopt;
    if (!url || !signature)
        return json::unexpected("이 플랫폼의 업데이트가 없습니다: " + std::string(platform));
    Release r;
    r.version = std::string(bare);
    // Notes and date are optional; their absence does not stop the offer.
    r.notes = text_member(*doc, "notes");
    r.pub_date = text_member(*doc, "pub_date");
    r.url = std::move(*url);
    r.signature = std::move(*signature);
    return std::optional<Release>{std::move(r)};
}

}  // namespace nuvrel_app_lib
