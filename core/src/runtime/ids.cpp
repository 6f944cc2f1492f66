/*
 * Draws bytes from OpenSSL's RAND_bytes and shapes them into raw buffers, UUID text or
 * alphanumeric strings; a separate helper compares strings without an early exit on content. The
 * generators share fill_random, which fills the whole range or throws, so none of them returns
 * partly random output.
 */
#include "runtime/ids.hpp"

#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <climits>
#include <stdexcept>

namespace nuvrel_core::runtime {

namespace {

void fill_random(unsigned char* data, std::size_t count) {
    while (count > 0) {
        // RAND_bytes takes an int length, so a larger count is split into chunks of at most
        // INT_MAX. A count of zero skips the loop.
        const int chunk = static_cast<int>(count > INT_MAX ? INT_MAX : count);
        if (RAND_bytes(data, chunk) != 1) throw std::runtime_error("random generator failed");
        data += chunk;
        count -= static_cast<std::size_t>(chunk);
    }
}

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
static_assert(sizeof(kAlphabet) - 1 == 62);

}  // namespace

std::vector<unsigned char> random_bytes(std::size_t count) {
    std::vector<unsigned char> out(count);
    fill_random(out.data(), count);
    return out;
}

std::string new_uuid_v4() {
    unsigned char b[16];
    fill_random(b, sizeof b);
    b[6] = static_cast<unsigned char>((b[6] & 0x0f) | 0x40);  // version 4
    b[8] = static_cast<unsigned char>((b[8] & 0x3f) | 0x80);  // RFC 4122 variant
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(36);
    for (int i = 0; i < 16; ++i) {
        // A dash before bytes 4, 6, 8 and 10 gives groups of 8-4-4-4-12 digits: 32 digits plus 4
        // dashes fill the reserved 36.
        if (i == 4 || i == 6 || i == 8 || i == 10) out.push_back('-');
        out.push_back(kHex[b[i] >> 4]);
        out.push_back(kHex[b[i] & 0x0f]);
    }
    return out;
}

std::string random_alphanumeric(std::size_t length) {
    // 248 = 4 * 62: bytes at or above it are discarded so every letter is equally likely.
    constexpr unsigned kLimit = 248;
    std::string out;
    out.reserve(length);
    unsigned char buffer[64];
    while (out.size() < length) {
        fill_random(buffer, sizeof buffer);
        for (unsigned char byte : buffer) {
            if (byte >= kLimit) continue;
            // Byte 65 gives 65 % 62 = 3, the letter D; byte 250 was skipped above.
            out.push_back(kAlphabet[byte % 62]);
            if (out.size() == length) break;
        }
    }
    OPENSSL_cleanse(buffer, sizeof buffer);
    return out;
}

bool constant_time_equals(std::string_view a, std::string_view b) noexcept {
    if (a.size() != b.size()) return false;
    // Empty views may carry null data pointers, which must not reach CRYPTO_memcmp.
    if (a.empty()) return true;
    return CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace nuvrel_core::runtime
