// The one-run secrets of an authorization: PKCE verifier and challenge (S256), the state.
#pragma once

#include <string>
#include <string_view>

namespace nuvrel_core::oauth::google {

// RFC 4648 section 5 alphabet, no padding.
std::string base64url_unpadded(std::string_view bytes);
// 43 characters: 32 bytes from the CSPRNG.
std::string make_code_verifier();
// base64url(SHA-256(verifier)).
std::string code_challenge_s256(std::string_view verifier);
// A random version-4 UUID, lower-case hyphenated.
std::string random_uuid_v4();

}  // namespace nuvrel_core::oauth::google
