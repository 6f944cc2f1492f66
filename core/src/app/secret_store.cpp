/*
 * Builds an account name from record id and kind, opens a backend entry for it, runs one operation
 * and turns a failure into text that names the failed step. A missing entry is not an error at
 * this level: reading gives an empty optional and deleting succeeds. The second half is a backend
 * over a map, whose entries share ownership of it and lock its mutex for each operation.
 */
#include "app/secret_store.hpp"

#include <fmt/format.h>

#include <map>
#include <mutex>

namespace nuvrel_core::app {

// These words become part of the stored account name, so changing one would leave secrets saved
// earlier out of reach.
std::string_view secret_kind_word(SecretKind kind) {
    return kind == SecretKind::Password ? "password" : "passphrase";
}

// The match is exact and case-sensitive: "Password" gives nullopt.
std::optional<SecretKind> parse_secret_kind(std::string_view word) {
    if (word == "password") return SecretKind::Password;
    if (word == "passphrase") return SecretKind::Passphrase;
    return std::nullopt;
}

std::string secret_account(std::string_view record_id, SecretKind kind) {
    return fmt::format("{}:{}", record_id, secret_kind_word(kind));
}

// The result serves as a record id: gateway "7" becomes "gateway_7", and its password is kept
// under the account "gateway_7:password".
std::string gateway_secret_id(std::string_view gateway_id) {
    return fmt::format("gateway_{}", gateway_id);
}

SecretStore SecretStore::system() {
    // Built on the first call, with thread-safe initialisation, then shared by every store this
    // function returns.
    static const std::shared_ptr<SecretBackend> backend = make_libsecret_backend();
    return SecretStore(backend);
}

Result<std::optional<std::string>, std::string> SecretStore::get_stored_secret(
    std::string_view record_id, SecretKind kind) const {
    auto entry = backend_->open_entry(kSecretService, secret_account(record_id, kind));
    if (!entry) return unexpected(fmt::format("keyring 초기화 실패: {}", entry.error()));
    auto secret = (*entry)->get_password();
    if (secret) return std::optional<std::string>(std::move(*secret));
    // Success with an empty optional lets the caller tell "nothing saved" from a store that could
    // not be read.
    if (secret.error().no_entry) return std::optional<std::string>();
    return unexpected(fmt::format("자격증명 조회 실패: {}", secret.error().message));
}

Result<void, std::string> SecretStore::store_secret(std::string_view record_id, SecretKind kind,
                                                    std::string_view secret) const {
    auto entry = backend_->open_entry(kSecretService, secret_account(record_id, kind));
    if (!entry) return unexpected(fmt::format("keyring 초기화 실패: {}", entry.error()));
    auto stored = (*entry)->set_password(secret);
    if (!stored) return unexpected(fmt::format("자격증명 저장 실패: {}", stored.error().message));
    return {};
}

Result<void, std::string> SecretStore::delete_stored_secret(std::string_view record_id,
                                                            SecretKind kind) const {
    auto entry = backend_->open_entry(kSecretService, secret_account(record_id, kind));
    if (!entry) return unexpected(fmt::format("keyring 초기화 실패: {}", entry.error()));
    auto deleted = (*entry)->delete_password();
    // Only a real failure is reported, so a delete can be repeated without error.
    if (!deleted && !deleted.error().no_entry) {
        return unexpected(fmt::format("자격증명 삭제 실패: {}", deleted.error().message));
    }
    return {};
}

Result<void, std::string> SecretStore::delete_stored_secrets(std::string_view record_id) const {
    // A record without a password still gets its passphrase deleted, since a missing entry counts
    // as success. A real failure here leaves the passphrase untouched.
    if (auto r = delete_stored_secret(record_id, SecretKind::Password); !r) return r;
    return delete_stored_secret(record_id, SecretKind::Passphrase);
}

// --- in memory ----------------------------------------------------------------

namespace {

// Declared ahead because the entry holds a pointer to the backend and the backend creates entries.
// The entry's methods are defined further down, where the backend's members are known.
class MemoryBackend;

class MemoryEntry final : public SecretEntry {
public:
    MemoryEntry(std::shared_ptr<MemoryBackend> backend, std::string key)
        : backend_(std::move(backend)), key_(std::move(key)) {}
    Result<std::string, SecretFailure> get_password() override;
    Result<void, SecretFailure> set_password(std::string_view secret) override;
    Result<void, SecretFailure> delete_password() override;

private:
    // Shared ownership keeps the map alive for as long as an entry exists, even if the caller
    // drops the backend first.
    std::shared_ptr<MemoryBackend> backend_;
    std::string key_;
};

// Must be owned by a shared_ptr before open_entry runs, otherwise shared_from_this throws
// std::bad_weak_ptr.
class MemoryBackend final : public SecretBackend,
                            public std::enable_shared_from_this<MemoryBackend> {
public:
    Result<std::unique_ptr<SecretEntry>, std::string> open_entry(
        std::string_view service, std::string_view account) override {
        // The newline keeps the two parts apart: without it, "a" with "bc" and "ab" with "c" would
        // share a key.
        std::string key = fmt::format("{}\n{}", service, account);
        return std::unique_ptr<SecretEntry>(
            std::make_unique<MemoryEntry>(shared_from_this(), std::move(key)));
    }

    // Guards the map below, which every entry of this backend reads and writes.
    std::mutex mutex;
    std::map<std::string, std::string> entries;
};

Result<std::string, SecretFailure> MemoryEntry::get_password() {
    std::lock_guard lock(backend_->mutex);
    auto it = backend_->entries.find(key_);
    if (it == backend_->entries.end())
        return unexpected(SecretFailure{true, "No matching entry found"});
    // The copy is made before the lock is released, so a later write cannot affect it.
    return it->second;
}

Result<void, SecretFailure> MemoryEntry::set_password(std::string_view secret) {
    std::lock_guard lock(backend_->mutex);
    // Creates the entry or overwrites the earlier secret.
    backend_->entries[key_] = std::string(secret);
    return {};
}

Result<void, SecretFailure> MemoryEntry::delete_password() {
    std::lock_guard lock(backend_->mutex);
    if (backend_->entries.erase(key_) == 0)
        return unexpected(SecretFailure{true, "No matching entry found"});
    return {};
}

}  // namespace

std::shared_ptr<SecretBackend> make_memory_secret_backend() {
    return std::make_shared<MemoryBackend>();
}

}  // namespace nuvrel_core::app
