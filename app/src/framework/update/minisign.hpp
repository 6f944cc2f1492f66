#pragma once
// Minisign signatures (Ed25519 through libsodium) as release files carry them: the public key
// and the signature each as the base64 form of their whole file. A release is accepted only
// when the file's signature and the signature over the trusted comment both verify against
// the compiled-in key, and the trusted comment's `file:` field (minisign writes the signed
// file's name there) is exactly the program file of the offered version for this platform.
// So no other signed file passes for it: not an older build offered as newer, not another
// platform's build of the same version, not an installer or a notes file of that release.
//
//   auto key = minisign::parse_public_key(pubkey_setting);
//   auto sig = minisign::parse_signature(release.signature);
//   auto ok = minisign::verify(*key, *sig, bytes, "0.2.14", "nuvrel_0.2.14_amd64");
//   if (!ok) refuse(ok.error());
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "json/result.hpp"

namespace nuvrel_app_lib::minisign {

struct PublicKey {
    std::array<std::uint8_t, 8> key_id{};
    std::array<std::uint8_t, 32> key{};
};

struct Signature {
    bool prehashed = false;  // "ED": the signature is over BLAKE2b-512 of the file
    std::array<std::uint8_t, 8> key_id{};
    std::array<std::uint8_t, 64> signature{};
    std::string trusted_comment;  // after "trusted comment: "
    std::array<std::uint8_t, 64> global_signature{};
};

nuvrel_core::json::Result<PublicKey, std::string> parse_public_key(std::string_view base64_file);
nuvrel_core::json::Result<Signature, std::string> parse_signature(std::string_view base64_file);

nuvrel_core::json::Result<void, std::string> verify(const PublicKey& key, const Signature& sig,
                                                    std::string_view bytes,
                                                    std::string_view version,
                                                    std::string_view file_name);

// Whether `text` holds `version` as a whole word (not inside "10.2.140").
bool names_version(std::string_view text, std::string_view version);

}  // namespace nuvrel_app_lib::minisign
