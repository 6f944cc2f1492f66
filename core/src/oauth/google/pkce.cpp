/*
 * Produces the one-time values of a sign-in: random bytes become a URL-safe verifier, its SHA-256
 * hash in the same encoding becomes the challenge, and separate random bytes become a UUID. The
 * verifier has to be kept until the code exchange, because the server hashes it and compares the
 * result with the challenge it got earlier. A failing random source throws, unlike the result
 * values used elsewhere in the sign-in.
 */
#include "oauth/google/pkce.hpp"

#include <openssl/rand.h>
#include <openssl/sha.h>

#include <array>
#include <cstdint>
#include <stdexcept>

namespace nuvrel_core::oauth::google {
namespace {

template <std::size_t N>
std::array<unsigned char, N> random_bytes() {
    std::array<unsigned char, N> bytes{};
    // RAND_bytes reports success only as 1. Going on after anything else could hand out
    // predictable bytes as a secret.
    if (RAND_bytes(bytes.data(), static_cast<int>(N)) != 1)
        throw std::runtime_error("random source unavailable");
    return bytes;
}

}  // namespace

std::string base64url_unpadded(std::string_view bytes) {
    static constexpr char kAlphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    std::string out;
    std::size_t i = 0;
    // The step through unsigned char matters where char is signed: byte 0xFF would otherwise widen
    // to 0xFFFFFFFF and overwrite its neighbours in n.
    auto at = [&](std::size_t k) {
        return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[k]));
    };
    for (; i + 3 <= bytes.size(); i += 3) {
        // Three bytes form 24 bits, cut from the top into four 6-bit indexes: "Man" is 0x4D616E,
        // giving 19, 22, 5, 46 and so "TWFu".
        std::uint32_t n = (at(i) << 16) | (at(i + 1) << 8) | at(i + 2);
        for (int s = 18; s >= 0; s -= 6)
            out += kAlphabet[(n >> s) & 63];
    }
    // One leftover byte gives two characters and two give three, with the missing low bits zero:
    // "M" becomes "TQ". For 32 bytes that is ten full groups plus two bytes, 40 + 3 characters.
    std::size_t rest = bytes.size() - i;
    if (rest == 1) {
        std::uint32_t n = at(i) << 16;
        out += kAlphabet[(n >> 18) & 63];
        out += kAlphabet[(n >> 12) & 63];
    } else if (rest == 2) {
        std::uint32_t n = (at(i) << 16) | (at(i + 1) << 8);
        out += kAlphabet[(n >> 18) & 63];
        out += kAlphabet[(n >> 12) & 63];
        out += kAlphabet[(n >> 6) & 63];
    }
    return out;
}

std::string make_code_verifier() {
    auto bytes = random_bytes<32>();
    return base64url_unpadded(
        std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

std::string code_challenge_s256(std::string_view verifier) {
    unsigned char digest[SHA256_DIGEST_LENGTH];
    // The hash covers the verifier's text, not the 32 raw bytes behind it.
    SHA256(reinterpret_cast<const unsigned char*>(verifier.data()), verifier.size(), digest);
    return base64url_unpadded(
        std::string_view(reinterpret_cast<const char*>(digest), sizeof digest));
}

std::string random_uuid_v4() {
    auto b = random_bytes<16>();
    // Byte 6 gets version 4 in its high half and byte 8 the variant bits 10 at its top, so 0xFF
    // turns into 0x4F and 0xBF. The other 122 bits stay random.
    b[6] = static_cast<unsigned char>((b[6] & 0x0F) | 0x40);
    b[8] = static_cast<unsigned char>((b[8] & 0x3F) | 0x80);
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    for (std::size_t i = 0; i < b.size(); ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
        out += kHex[b[i] >> 4];
        out += kHex[b[i] & 15];
    }
    return out;
}

}  // namespace nuvrel_core::oauth::google
