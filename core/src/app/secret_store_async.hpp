#pragma once
// The secret store for tasks: each call runs on the blocking pool, so a
// Secret Service round trip never holds up a worker thread.
//
//   auto secret = co_await get_stored_secret_async(SecretStore::system(), id, SecretKind::Password);
//
// Release the supervisor lock before awaiting these.

#include <optional>
#include <string>

#include "app/secret_store.hpp"
#include "runtime/task.hpp"

namespace nuvrel_core::app {

runtime::Task<Result<std::optional<std::string>, std::string>> get_stored_secret_async(
    SecretStore store, std::string record_id, SecretKind kind);
runtime::Task<Result<void, std::string>> store_secret_async(SecretStore store,
                                                            std::string record_id, SecretKind kind,
                                                            std::string secret);
runtime::Task<Result<void, std::string>> delete_stored_secret_async(SecretStore store,
                                                                    std::string record_id,
                                                                    SecretKind kind);
runtime::Task<Result<void, std::string>> delete_stored_secrets_async(SecretStore store,
                                                                     std::string record_id);

}  // namespace nuvrel_core::app
