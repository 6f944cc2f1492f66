/*
 * Decodes minisign keys and signatures and checks a download against them with libsodium. The two
 * parsers undo two layers of base64, first the whole file and then the lines inside it, and return
 * fixed-size values for verify. verify runs both signature checks before names_release reads the
 * trusted comment, because until then that comment is unproven text.
 */
#include "framework/update/minisign.hpp"

#include <sodium.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <vector>

namespace nuvrel_app_lib::minisign {

namespace json = nuvrel_core::json;

namespace {

constexpr std::string_view kUntrusted = "untrusted comment:";
// The trailing space is part of the prefix: parse_signature cuts it off, and the rest must be byte
// for byte the text that was signed.
constexpr std::string_view kTrusted = "trusted comment: ";

// The static runs sodium_init once, even with several threads. It returns 1 when the library was
// already initialised, hence the test for >= 0.
bool sodium_ready() {
    static const bool ready = sodium_init() >= 0;
    return ready;
}

std::optional<std::string> decode_base64(std::string_view text) {
    // Four characters give three bytes; the extra 3 covers what the division drops. 56 characters
    // reserve 45 bytes, enough for the 42 of a public key.
    std::string out(text.size() / 4 * 3 + 3, '\0');
    std::size_t len = 0;
    const char* end = nullptr;
    // Given an end pointer, libsodium stops at the first foreign character and still reports
    // success, so comparing `end` is what rejects trailing text. Line breaks are skipped.
    if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(),
                          text.size(), "\r\n", &len, &end, sodium_base64_VARIANT_ORIGINAL) != 0 ||
        end != text.data() + text.size())
        return std::nullopt;
    out.resize(len);
    return out;
}

// The views point into `text`, so the decoded file must outlive them. Empty lines are dropped,
// which keeps a final line feed from changing the line counts the parsers test.
std::vector<std::string_view> lines_of(std::string_view text) {
    std::vector<std::string_view> out;
    while (!text.empty()) {
        auto nl = text.find('\n');
        auto line = text.substr(0, nl);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (!line.empty()) out.push_back(line);
        if (nl == std::string_view::npos) break;
        text.remove_prefix(nl + 1);
    }
    return out;
}

// Reads N bytes without a check of its own; callers test the decoded size first.
template <std::size_t N>
void copy_into(std::array<std::uint8_t, N>& out, std::string_view bytes) {
    std::memcpy(out.data(), bytes.data(), N);
}

// The one `file:` field of a trusted comment ("timestamp:1765800000\tfile:nuvrel_0.2.14_amd64");
// none when it has none or several.
std::optional<std::string_view> signed_file(std::string_view comment) {
    constexpr std::string_view kFile = "file:";
    std::optional<std::string_view> found;
    for (;;) {
        auto tab = comment.find('\t');
        auto field = comment.substr(0, tab);
        if (field.starts_with(kFile)) {
            if (found) return std::nullopt;
            found = field.substr(kFile.size());
        }
        if (tab == std::string_view::npos) return found;
        comment.remove_prefix(tab + 1);
    }
}

// Whether the signed trusted comment names exactly the file offered; otherwise why not.
json::Result<void, std::string> names_release(std::string_view comment, std::string_view version,
                                              std::string_view file_name) {
    auto file = signed_file(comment);
    if (file && *file == file_name) return {};
    // Only picks the message, as both paths refuse. For version 0.2.14 on amd64,
    // "nuvrel_0.2.13_amd64" gets the version message and "nuvrel_0.2.14_arm64" the platform one.
    if (!file || !names_version(*file, version))
        return json::unexpected("업데이트 서명이 버전 " + std::string(version) +
                                "을(를) 가리키지 않습니다");
    return json::unexpected("업데이트 서명이 이 플랫폼의 파일 " + std::string(file_name) +
                            "을(를) 가리키지 않습니다");
}

}  // namespace

json::Result<PublicKey, std::string> parse_public_key(std::string_view base64_file) {
    auto file = decode_base64(base64_file);
    if (!file) return json::unexpected(std::string("업데이트 공개 키를 읽을 수 없습니다"));
    auto lines = lines_of(*file);
    if (lines.size() != 2 || !lines[0].starts_with(kUntrusted))
        return json::unexpected(std::string("업데이트 공개 키를 읽을 수 없습니다"));
    auto raw = decode_base64(lines[1]);
    // 42 bytes: 2 for the algorithm, 8 for the key id, 32 for the key.
    if (!raw || raw->size() != 42 || raw->substr(0, 2) != "Ed")
        return json::unexpected(std::string("업데이트 공개 키를 읽을 수 없습니다"));
    PublicKey key;
    copy_into(key.key_id, std::string_view(*raw).substr(2, 8));
    copy_into(key.key, std::string_view(*raw).substr(10, 32));
    return key;
}

json::Result<Signature, std::string> parse_signature(std::string_view base64_file) {
    const std::string bad = "업데이트 서명을 읽을 수 없습니다";
    auto file = decode_base64(base64_file);
    if (!file) return json::unexpected(bad);
    auto lines = lines_of(*file);
    // The four lines are the untrusted comment, the signature, the trusted comment and the global
    // signature. Neither signature covers the first line, so only its prefix is looked at.
    if (lines.size() != 4 || !lines[0].starts_with(kUntrusted) || !lines[2].starts_with(kTrusted))
        return json::unexpected(bad);
    auto raw = decode_base64(lines[1]);
    auto global = decode_base64(lines[3]);
    // 74 bytes are 2 for the algorithm, 8 for the key id and 64 for the signature; the global
    // signature is a bare 64.
    if (!raw || raw->size() != 74 || !global || global->size() != 64) return json::unexpected(bad);
    Signature sig;
    auto algo = raw->substr(0, 2);
    if (algo != "Ed" && algo != "ED") return json::unexpected(bad);
    sig.prehashed = algo == "ED";
    copy_into(sig.key_id, std::string_view(*raw).substr(2, 8));
    copy_into(sig.signature, std::string_view(*raw).substr(10, 64));
    sig.trusted_comment = std::string(lines[2].substr(kTrusted.size()));
    copy_into(sig.global_signature, *global);
    return sig;
}

bool names_version(std::string_view text, std::string_view version) {
    // An empty string is found at every position and could pass as a match.
    if (version.empty()) return false;
    auto digit = [](char c) { return c >= '0' && c <= '9'; };
    auto alnum = [&](char c) {
        return digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    };
    // Goes on after a rejected hit, since a whole one may follow: in "nuvrel_10.2.14_0.2.14" the
    // first "0.2.14" fails on the digit before it and the second passes.
    for (auto at = text.find(version); at != std::string_view::npos;
         at = text.find(version, at + 1)) {
        // Not the tail of a longer number ("10.2.14").
        bool starts = at == 0 || !(digit(text[at - 1]) || text[at - 1] == '.');
        // Not the head of a longer or pre-release version ("0.2.140", "0.2.14.1", "0.2.14-rc1").
        auto after = at + version.size();
        bool ends = after == text.size() ||
                    !(alnum(text[after]) || text[after] == '-' || text[after] == '+' ||
                      (text[after] == '.' && after + 1 < text.size() && digit(text[after + 1])));
        if (starts && ends) return true;
    }
    return false;
}

json::Result<void, std::string> verify(const PublicKey& key, const Signature& sig,
                                       std::string_view bytes, std::string_view version,
                                       std::string_view file_name) {
    if (!sodium_ready()) return json::unexpected(std::string("서명 검증을 시작할 수 없습니다"));
    // The id only says which key was used, so a mismatch gets its own message before any hashing.
    // The proof comes from the checks below.
    if (sig.key_id != key.key_id)
        return json::unexpected(std::string("업데이트 서명의 키가 맞지 않습니다"));

    // Declared outside the branch because `message` may point into it until the check is done. Its
    // 64 bytes select the 512-bit hash.
    std::array<std::uint8_t, crypto_generichash_BYTES_MAX> digest{};
    const auto* message = reinterpret_cast<const unsigned char*>(bytes.data());
    unsigned long long message_len = bytes.size();
    if (sig.prehashed) {
        crypto_generichash(digest.data(), digest.size(), message, message_len, nullptr, 0);
        message = digest.data();
        message_len = digest.size();
    }
    if (crypto_sign_verify_detached(sig.signature.data(), message, message_len, key.key.data()) !=
        0)
        return json::unexpected(std::string("업데이트 서명 검증에 실패했습니다"));

    // The global signature covers the 64 signature bytes followed by the comment, which ties the
    // comment to this file: one taken from another release fails here.
    std::string global(sig.signature.begin(), sig.signature.end());
    global += sig.trusted_comment;
    if (crypto_sign_verify_detached(sig.global_signature.data(),
                                    reinterpret_cast<const unsigned char*>(global.data()),
                                    global.size(), key.key.data()) != 0)
        return json::unexpected(std::string("업데이트 서명 검증에 실패했습니다"));
    return names_release(sig.trusted_comment, version, file_name);
}

}  // namespace nuvrel_app_lib::minisign
