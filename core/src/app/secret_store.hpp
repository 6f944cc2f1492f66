#pragma once
// SSH passwords and key passphrases of saved profiles and gateways live in the
// desktop's credential store (Secret Service), never in the JSON stores. One
// entry per secret: service "nuvrel", account "{record id}:{kind}". Nothing is
// cached and nothing is logged here.

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "json/result.hpp"

namespace nuvrel_core::app {

template <class T, class E>
using Result = json::Result<T, E>;
using json::unexpected;

enum class SecretKind { Password, Passphrase };

// "password" / "passphrase".
std::string_view secret_kind_word(SecretKind kind);
std::optional<SecretKind> parse_secret_kind(std::string_view word);

inline constexpr std::string_view kSecretService = "nuvrel";

// "{record_id}:{kind}".
std::string secret_account(std::string_view record_id, SecretKind kind);
// The record id under which a gateway's secrets are kept: "gateway_{id}".
std::string gateway_secret_id(std::string_view gateway_id);

// A failure of one credential-store call.
struct SecretFailure {
    bool no_entry = false;  // the store has no such entry
    std::string message;    // the library's own description
};

// One credential-store entry, opened for a single operation.
class SecretEntry {
public:
    virtual ~SecretEntry() = default;
    virtual Result<std::string, SecretFailure> get_password() = 0;
    virtual Result<void, SecretFailure> set_password(std::string_view secret) = 0;
    virtual Result<void, SecretFailure> delete_password() = 0;
};

class SecretBackend {
public:
    virtual ~SecretBackend() = default;
    // Fails only when no entry can be made at all (the library's text).
    virtual Result<std::unique_ptr<SecretEntry>, std::string> open_entry(
        std::string_view service, std::string_view account) = 0;
};

// How long one operation waits for the Secret Service before it fails.
inline constexpr std::chrono::milliseconds kKeyringAnswerWithin{10'000};

// The Secret Service over libsecret (the session bus). Its calls block, each operation for
// `answer_within` at most; then it fails with "keyring이 {n}초 안에 응답하지 않았습니다".
std::shared_ptr<SecretBackend> make_libsecret_backend(
    std::chrono::milliseconds answer_within = kKeyringAnswerWithin);
// A map in memory, for unit tests of the layers above.
std::shared_ptr<SecretBackend> make_memory_secret_backend();

// The four operations. Their error is the text the calling command hands to
// the page unchanged. The calls block: async code runs them on the blocking
// pool: see app/secret_store_async.hpp.
class SecretStore {
public:
    explicit SecretStore(std::shared_ptr<SecretBackend> backend) : backend_(std::move(backend)) {}
    // The desktop's Secret Service.
    static SecretStore system();

    // None when no such entry exists.
    Result<std::optional<std::string>, std::string> get_stored_secret(std::string_view record_id,
                                                                      SecretKind kind) const;
    Result<void, std::string> store_secret(std::string_view record_id, SecretKind kind,
                                           std::string_view secret) const;
    // Deleting an entry that does not exist succeeds.
    Result<void, std::string> delete_stored_secret(std::string_view record_id,
                                                   SecretKind kind) const;
    // Password, then passphrase; stops at the first error.
    Result<void, std::string> delete_stored_secrets(std::string_view record_id) const;

private:
    std::shared_ptr<SecretBackend> backend_;
};

}  // namespace nuvrel_core::app
