/*
 * Turns each token into a digest on the way in and scans a plain list of digests for a match.
 * Inserting keeps at most one entry per digest, so a lookup or a single revocation concerns one
 * entry at most, while the session calls match on session id and need no hashing. Nothing here
 * locks: callers serialise access, as the mutex in SharedRelayTokens does.
 */
#include <openssl/crypto.h>
#include <openssl/sha.h>

#include <algorithm>

#include "app/relay_handle.hpp"

namespace nuvrel_core::app {

namespace {

// The result is raw bytes, not hex, and may contain zero bytes, so it must be handled by size and
// never as a C string.
std::string token_digest(std::string_view token) {
    std::string out(SHA256_DIGEST_LENGTH, '\0');
    SHA256(reinterpret_cast<const unsigned char*>(token.data()), token.size(),
           reinterpret_cast<unsigned char*>(out.data()));
    return out;
}

// CRYPTO_memcmp takes one length for both sides, so the sizes must match before it runs.
bool digests_equal(const std::string& a, const std::string& b) {
    return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace

void RelayTokenTable::insert_or_assign(std::string_view token, RelayTokenInfo info) {
    std::string digest = token_digest(token);
    for (auto& entry : entries_) {
        if (digests_equal(entry.digest, digest)) {
            entry.info = std::move(info);
            return;
        }
    }
    entries_.push_back({std::move(digest), std::move(info)});
}

std::optional<RelayTokenInfo> RelayTokenTable::find(std::string_view token) const {
    std::string digest = token_digest(token);
    // Every entry is compared, so the time does not tell how close a guess came.
    const Entry* found = nullptr;
    for (const auto& entry : entries_) {
        if (digests_equal(entry.digest, digest)) found = &entry;
    }
    if (!found) return std::nullopt;
    // Copied out, so the result stays valid after the entry is replaced or erased.
    return found->info;
}

// A session may hold several tokens: with entries for s1, s2 and s1, revoking s1 returns 2 and
// leaves one.
std::size_t RelayTokenTable::revoke_session(std::string_view session_id) {
    return std::erase_if(entries_,
                         [&](const Entry& entry) { return entry.info.session_id == session_id; });
}

bool RelayTokenTable::has_session(std::string_view session_id) const {
    return std::any_of(entries_.begin(), entries_.end(),
                       [&](const Entry& entry) { return entry.info.session_id == session_id; });
}

bool RelayTokenTable::revoke(std::string_view token) {
    std::string digest = token_digest(token);
    return std::erase_if(entries_, [&](const Entry& entry) {
               return digests_equal(entry.digest, digest);
           }) > 0;
}

}  // namespace nuvrel_core::app
