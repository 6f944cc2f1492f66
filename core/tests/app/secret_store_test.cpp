/*
 * Checks how secrets are stored, replaced, read and deleted under their account names, how backend
 * failures turn into error texts, and that the async calls stay off the runtime's worker threads.
 * One shared sequence of steps runs against both the in-memory backend and the system store, so
 * the two must behave alike. Two fake backends stand behind the same SecretStore: one fails on
 * purpose, the other wraps a working backend and notes the calling thread. Tests keep a shared_ptr
 * to a fake so that they can read what it recorded after the store has used it.
 */
#include "app/secret_store.hpp"
#include "app/secret_store_async.hpp"

#include <atomic>

#include "../test_services.hpp"
#include "runtime/runtime.hpp"

#include <gtest/gtest.h>

#include <unistd.h>
#include <cstdlib>
#include <string>

namespace nuvrel_core::app {
namespace {

TEST(SecretAccounts, Names) {
    EXPECT_EQ(secret_account("abc", SecretKind::Password), "abc:password");
    EXPECT_EQ(secret_account("abc", SecretKind::Passphrase), "abc:passphrase");
    EXPECT_EQ(secret_account(gateway_secret_id("abc"), SecretKind::Password),
              "gateway_abc:password");
    EXPECT_EQ(parse_secret_kind("passphrase"), SecretKind::Passphrase);
    // Parsing is case-sensitive, so a capital P gives no kind at all.
    EXPECT_EQ(parse_secret_kind("Password"), std::nullopt);
}

// The behaviour every backend must give the layers above.
void exercise_store(const SecretStore& store, const std::string& id) {
    // An absent secret is a success that holds nullopt: the outer result tells failure, the inner
    // optional tells absence.
    auto missing = store.get_stored_secret(id, SecretKind::Password);
    ASSERT_TRUE(missing) << missing.error();
    EXPECT_EQ(*missing, std::nullopt);
    ASSERT_TRUE(store.delete_stored_secrets(id));  // nothing stored: still success

    // The escapes are the UTF-8 bytes of two Korean syllables, so storing must accept non-ASCII
    // text. The next call writes to the same account and must replace this value, not fail because
    // an entry exists.
    ASSERT_TRUE(store.store_secret(id, SecretKind::Password, "first \xEC\x95\x94\xED\x98\xB8"));
    ASSERT_TRUE(store.store_secret(id, SecretKind::Password, "second"));
    ASSERT_TRUE(store.store_secret(id, SecretKind::Passphrase, "key phrase"));
    EXPECT_EQ(*store.get_stored_secret(id, SecretKind::Password),
              std::optional<std::string>("second"));
    EXPECT_EQ(*store.get_stored_secret(id, SecretKind::Passphrase),
              std::optional<std::string>("key phrase"));

    // A gateway with the same id has its own entries.
    EXPECT_EQ(*store.get_stored_secret(gateway_secret_id(id), SecretKind::Password), std::nullopt);
    ASSERT_TRUE(store.store_secret(gateway_secret_id(id), SecretKind::Password, "gw"));
    EXPECT_EQ(*store.get_stored_secret(id, SecretKind::Password),
              std::optional<std::string>("second"));

    ASSERT_TRUE(store.delete_stored_secret(id, SecretKind::Password));
    EXPECT_EQ(*store.get_stored_secret(id, SecretKind::Password), std::nullopt);
    EXPECT_EQ(*store.get_stored_secret(id, SecretKind::Passphrase),
              std::optional<std::string>("key phrase"));
    // The password is already gone here, so deleting both kinds must pass over the absent one and
    // still remove the passphrase.
    ASSERT_TRUE(store.delete_stored_secrets(id));
    EXPECT_EQ(*store.get_stored_secret(id, SecretKind::Passphrase), std::nullopt);
    // The gateway id needs its own delete, which leaves no test entry behind in a persistent
    // keyring.
    ASSERT_TRUE(store.delete_stored_secrets(gateway_secret_id(id)));
    EXPECT_EQ(*store.get_stored_secret(gateway_secret_id(id), SecretKind::Password), std::nullopt);
}

TEST(SecretStore, MemoryBackend) {
    exercise_store(SecretStore(make_memory_secret_backend()), "profile-1");
}

TEST(SecretStore, SecretService) {
    NUVREL_NEED_KEYRING();
    // The process id in the name keeps test processes running at the same time from touching each
    // other's entries.
    exercise_store(SecretStore::system(), "test-" + std::to_string(::getpid()));
}

// Fails at one of two stages: with fail_open the entry cannot be opened at all, otherwise it opens
// and each operation on it fails.
class FailingBackend final : public SecretBackend {
public:
    explicit FailingBackend(bool fail_open) : fail_open_(fail_open) {}
    Result<std::unique_ptr<SecretEntry>, std::string> open_entry(
        std::string_view, std::string_view account) override {
        // Noted before the failure check, so refused attempts are listed too.
        opened.push_back(std::string(account));
        if (fail_open_) return unexpected(std::string("no bus"));
        return std::unique_ptr<SecretEntry>(std::make_unique<Entry>());
    }
    std::vector<std::string> opened;

private:
    // Each operation fails with a word of its own, so the final text shows which one the store
    // called.
    struct Entry final : SecretEntry {
        Result<std::string, SecretFailure> get_password() override {
            return unexpected(SecretFailure{false, "locked"});
        }
        Result<void, SecretFailure> set_password(std::string_view) override {
            return unexpected(SecretFailure{false, "refused"});
        }
        Result<void, SecretFailure> delete_password() override {
            return unexpected(SecretFailure{false, "denied"});
        }
    };
    bool fail_open_;
};

TEST(SecretStore, ErrorTexts) {
    auto failing = std::make_shared<FailingBackend>(false);
    SecretStore store(failing);
    EXPECT_EQ(store.get_stored_secret("a", SecretKind::Password).error(),
              "자격증명 조회 실패: locked");
    EXPECT_EQ(store.store_secret("a", SecretKind::Password, "x").error(),
              "자격증명 저장 실패: refused");
    EXPECT_EQ(store.delete_stored_secret("a", SecretKind::Passphrase).error(),
              "자격증명 삭제 실패: denied");
    // The three calls above have opened entries as well; clearing leaves only those of the next
    // call.
    failing->opened.clear();
    EXPECT_EQ(store.delete_stored_secrets("a").error(), "자격증명 삭제 실패: denied");
    EXPECT_EQ(failing->opened,
              std::vector<std::string>{"a:password"});  // the passphrase is not tried

    // When opening fails, reading, storing and deleting all give the same text, since none of them
    // gets as far as its own operation.
    SecretStore unopenable(std::make_shared<FailingBackend>(true));
    EXPECT_EQ(unopenable.get_stored_secret("a", SecretKind::Password).error(),
              "keyring 초기화 실패: no bus");
    EXPECT_EQ(unopenable.store_secret("a", SecretKind::Password, "x").error(),
              "keyring 초기화 실패: no bus");
    EXPECT_EQ(unopenable.delete_stored_secrets("a").error(), "keyring 초기화 실패: no bus");
}

}  // namespace
}  // namespace nuvrel_core::app

namespace nuvrel_core::app {
namespace {

// Records whether each call ran on one of the runtime's worker threads.
class ThreadCheckingBackend final : public SecretBackend {
public:
    ThreadCheckingBackend(runtime::Runtime& rt, std::shared_ptr<SecretBackend> inner)
        : rt_(rt), inner_(std::move(inner)) {}
    Result<std::unique_ptr<SecretEntry>, std::string> open_entry(
        std::string_view service, std::string_view account) override {
        // The flag is only ever set, never reset, so a single call on a worker thread is enough to
        // fail the test.
        if (rt_.in_worker()) on_worker = true;
        ++calls;
        return inner_->open_entry(service, account);
    }
    // Atomic because the calls arrive on other threads than the one that checks the values.
    std::atomic<bool> on_worker{false};
    std::atomic<int> calls{0};

private:
    // Only a reference, so the runtime must outlive this backend; the test declares the runtime
    // first, which destroys it last.
    runtime::Runtime& rt_;
    std::shared_ptr<SecretBackend> inner_;
};

TEST(SecretStoreAsync, CallsRunOnTheBlockingPool) {
    runtime::Runtime rt(1);
    auto backend = std::make_shared<ThreadCheckingBackend>(rt, make_memory_secret_backend());
    SecretStore store(backend);
    // Results are checked outside the coroutine.
    struct Outcome {
        // Plain flags carry the results out because gtest's ASSERT macros contain a return
        // statement, which a coroutine may not have.
        bool stored = false, deleted_all = false, deleted_one = false;
        std::optional<std::string> read, after_delete;
    };
    // The store is a parameter, so the coroutine frame holds its own copy; a capture would live
    // only as long as the lambda object.
    Outcome out = rt.block_on([](SecretStore s) -> runtime::Task<Outcome> {
        Outcome o;
        auto stored = co_await store_secret_async(s, "p", SecretKind::Passphrase, "phrase");
        o.stored = stored.has_value();
        auto secret = co_await get_stored_secret_async(s, "p", SecretKind::Passphrase);
        if (secret) o.read = *secret;
        auto deleted_all = co_await delete_stored_secrets_async(s, "p");
        o.deleted_all = deleted_all.has_value();
        auto again = co_await get_stored_secret_async(s, "p", SecretKind::Passphrase);
        if (again) o.after_delete = *again;
        // No password was ever stored under this id, and deleting it must still succeed.
        auto deleted_one = co_await delete_stored_secret_async(s, "p", SecretKind::Password);
        o.deleted_one = deleted_one.has_value();
        co_return o;
    }(store));
    EXPECT_TRUE(out.stored);
    EXPECT_TRUE(out.deleted_all);
    EXPECT_TRUE(out.deleted_one);
    EXPECT_EQ(out.after_delete, std::nullopt);
    std::optional<std::string> read = out.read;
    EXPECT_EQ(read, std::optional<std::string>("phrase"));
    // Store, read, read again and the single delete open one entry each, and deleting both kinds
    // opens two: 4 + 2 = 6.
    EXPECT_EQ(backend->calls, 6);
    EXPECT_FALSE(backend->on_worker);
}

}  // namespace
}  // namespace nuvrel_core::app
