/*
 * Wraps each blocking operation of the store in a job for the blocking pool and returns the task
 * that yields its result. Arguments are taken by value and moved into the job, so it never depends
 * on the caller's strings. Store errors come back unchanged inside the Result.
 */
#include "app/secret_store_async.hpp"

#include "runtime/runtime.hpp"

// Plain functions handing the call to the blocking pool (no coroutine frame of
// their own), so the captured arguments live in the pooled job only.

namespace nuvrel_core::app {

runtime::Task<Result<std::optional<std::string>, std::string>> get_stored_secret_async(
    SecretStore store, std::string record_id, SecretKind kind) {
    // Copying the store copies only a shared_ptr, so the job uses the same backend as the caller
    // and keeps it alive.
    return runtime::spawn_blocking([store = std::move(store), id = std::move(record_id), kind] {
        return store.get_stored_secret(id, kind);
    });
}

runtime::Task<Result<void, std::string>> store_secret_async(SecretStore store,
                                                            std::string record_id, SecretKind kind,
                                                            std::string secret) {
    return runtime::spawn_blocking(
        [store = std::move(store), id = std::move(record_id), kind, secret = std::move(secret)] {
            // The string views passed here point into the job's own captures, which outlast this
            // synchronous call.
            return store.store_secret(id, kind, secret);
        });
}

runtime::Task<Result<void, std::string>> delete_stored_secret_async(SecretStore store,
                                                                    std::string record_id,
                                                                    SecretKind kind) {
    return runtime::spawn_blocking([store = std::move(store), id = std::move(record_id), kind] {
        return store.delete_stored_secret(id, kind);
    });
}

runtime::Task<Result<void, std::string>> delete_stored_secrets_async(SecretStore store,
                                                                     std::string record_id) {
    // Both deletions run one after the other in a single job, which keeps their order and the stop
    // at the first error.
    return runtime::spawn_blocking([store = std::move(store), id = std::move(record_id)] {
        return store.delete_stored_secrets(id);
    });
}

}  // namespace nuvrel_core::app
