/*
 * Makes an Ed25519 key pair with libsodium and writes public key and signature files from it in
 * minisign's layout, so tests check real signatures without a stored key. Constructing the signer
 * initialises the library and fills both keys; writing files afterwards only reads them, so one
 * signer serves many calls. The binary line inside each file is base64 already, and the finished
 * file is encoded once more.
 */
#pragma once
// A minisign key pair made in the test and signatures written the way the minisign tool
// writes them (key and signature files, each handed around as base64 of the whole file).
#include <gtest/gtest.h>
#include <sodium.h>

#include <array>
#include <string>
#include <string_view>

namespace nuvrel_app_lib::testing {

inline std::string b64(std::string_view bytes) {
    // The length counts a terminating NUL: three bytes need a buffer of 5, four characters plus
    // the NUL.
    std::string out(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                      bytes.size(), sodium_base64_VARIANT_ORIGINAL);
    out.resize(out.size() - 1);  // the terminating NUL
    return out;
}

// A minisign key pair and signatures made the way the minisign tool writes them.
struct UpdateSigner {
    std::array<unsigned char, crypto_sign_PUBLICKEYBYTES> pk{};
    std::array<unsigned char, crypto_sign_SECRETKEYBYTES> sk{};
    std::string key_id = "\x01\x02\x03\x04\x05\x06\x07\x08";

    UpdateSigner() {
        EXPECT_GE(sodium_init(), 0);
        crypto_sign_keypair(pk.data(), sk.data());
    }

    std::string public_key_file() const {
        std::string raw = "Ed" + key_id + std::string(pk.begin(), pk.end());
        return b64("untrusted comment: minisign public key 0102030405060708\n" + b64(raw) + "\n");
    }

    std::string sign(std::string_view data, const std::string& trusted, bool prehashed = true,
                     const std::string* other_key_id = nullptr) const {
        std::string message(data);
        if (prehashed) {
            std::array<unsigned char, crypto_generichash_BYTES_MAX> h{};
            crypto_generichash(h.data(), h.size(),
                               reinterpret_cast<const unsigned char*>(data.data()), data.size(),
                               nullptr, 0);
            message.assign(h.begin(), h.end());
        }
        std::array<unsigned char, crypto_sign_BYTES> sig{};
        crypto_sign_detached(sig.data(), nullptr,
                             reinterpret_cast<const unsigned char*>(message.data()), message.size(),
                             sk.data());
        std::string sig_bytes(sig.begin(), sig.end());
        // The second signature covers the first one plus the trusted comment's text, without its
        // "trusted comment: " label, so neither can be swapped alone.
        std::string global_msg = sig_bytes + trusted;
        std::array<unsigned char, crypto_sign_BYTES> global{};
        crypto_sign_detached(global.data(), nullptr,
                             reinterpret_cast<const unsigned char*>(global_msg.data()),
                             global_msg.size(), sk.data());
        // "ED" marks a signature over the BLAKE2b hash, "Ed" one over the bytes themselves. A
        // foreign key id changes only this label; the signing key stays the same.
        std::string raw = std::string(prehashed ? "ED" : "Ed") +
                          (other_key_id ? *other_key_id : key_id) + sig_bytes;
        return b64("untrusted comment: signature from minisign secret key\n" + b64(raw) +
                   "\ntrusted comment: " + trusted + "\n" +
                   b64(std::string(global.begin(), global.end())) + "\n");
    }
};

}  // namespace nuvrel_app_lib::testing
