// Page commands on the keyring entries of SSH profiles and gateways. A profile id beginning with
// "gateway_" is refused: its entries would be a gateway's ("gateway_{id}:{kind}").
#include "commands/credential_commands.hpp"

#include <fmt/format.h>

#include "app/secret_store_async.hpp"
#include "commands/profile_commands.hpp"

namespace nuvrel_app_lib {

namespace app = nuvrel_core::app;

namespace {

using Secret = json::Result<std::optional<std::string>, std::string>;
using Done = json::Result<void, std::string>;

// Turns the page's kind text into the enum the store calls take, or into the refusal text naming
// the kind as received.
json::Result<app::SecretKind, std::string> secret_kind(std::string_view kind) {
    if (auto parsed = app::parse_secret_kind(kind)) return *parsed;
    return json::unexpected(unknown_secret_kind_text(kind));
}

// Shared by profiles and gateways, which differ only in the record id they pass. The kind is
// parsed before the store is used, so an unknown one costs no keyring call.
Task<Secret> get_secret(app::SecretStore secrets, std::string record_id, std::string kind) {
    auto parsed = secret_kind(kind);
    if (!parsed) co_return json::unexpected(std::move(parsed).error());
    co_return co_await app::get_stored_secret_async(std::move(secrets), std::move(record_id),
                                                    *parsed);
}

// Same order as get_secret: an unknown kind returns before the secret is handed to the store.
Task<Done> store_secret(app::SecretStore secrets, std::string record_id, std::string kind,
                        std::string secret) {
    auto parsed = secret_kind(kind);
    if (!parsed) co_return json::unexpected(std::move(parsed).error());
    co_return co_await app::store_secret_async(std::move(secrets), std::move(record_id), *parsed,
                                               std::move(secret));
}

// Three outcomes reach the page: a failure as an error, no stored secret as null, and a secret as
// a string. A present but empty secret is the string "", not null.
CommandResult secret_value(Secret secret) {
    if (!secret) return command_error(std::move(secret).error());
    if (!secret->has_value()) return JsonValue();
    return JsonValue(std::move(**secret));
}

// Success has no value to report, so the page gets null; a failure keeps its text.
CommandResult nothing(Done done) {
    if (!done) return command_error(std::move(done).error());
    return JsonValue();
}

}  // namespace

std::string unknown_secret_kind_text(std::string_view kind) {
    return fmt::format("알 수 없는 자격증명 종류: {}", kind);
}

Task<Secret> get_profile_credential(app::SecretStore secrets, std::string profile_id,
                                    std::string kind) {
    // The kind is checked first, as for every record id.
    if (!app::parse_secret_kind(kind)) co_return json::unexpected(unknown_secret_kind_text(kind));
    // With id "gateway_7" and kind "password" the entry would be "gateway_7:password", which
    // belongs to gateway 7, so the call stops here. If the kind is unknown as well, the page hears
    // about the kind, because that test came first.
    if (is_reserved_profile_id(profile_id))
        co_return json::unexpected(reserved_profile_id_text(profile_id));
    // get_secret parses the kind again: the test above only fixes which error wins, and the parsed
    // value is needed there.
    co_return co_await get_secret(std::move(secrets), std::move(profile_id), std::move(kind));
}

// Needs no test for reserved ids, since gateway_secret_id builds the record id from the gateway's
// own. An unknown kind is refused inside get_secret.
Task<Secret> get_gateway_credential(app::SecretStore secrets, std::string gateway_id,
                                    std::string kind) {
    co_return co_await get_secret(std::move(secrets), app::gateway_secret_id(gateway_id),
                                  std::move(kind));
}

Task<Done> store_profile_credential(app::SecretStore secrets, std::string profile_id,
                                    std::string kind, std::string secret) {
    if (!app::parse_secret_kind(kind)) co_return json::unexpected(unknown_secret_kind_text(kind));
    // Without this test a profile could overwrite a gateway's secret, where the reading command
    // could only reveal one.
    if (is_reserved_profile_id(profile_id))
        co_return json::unexpected(reserved_profile_id_text(profile_id));
    co_return co_await store_secret(std::move(secrets), std::move(profile_id), std::move(kind),
                                    std::move(secret));
}

// The record id must come from the same gateway_secret_id as in get_gateway_credential, or a
// stored secret would not be found again.
Task<Done> store_gateway_credential(app::SecretStore secrets, std::string gateway_id,
                                    std::string kind, std::string secret) {
    co_return co_await store_secret(std::move(secrets), app::gateway_secret_id(gateway_id),
                                    std::move(kind), std::move(secret));
}

// Takes no kind, so the reserved id is the only thing to refuse before the store is called;
// passing it on would delete a gateway's entries.
Task<Done> delete_profile_credential(app::SecretStore secrets, std::string profile_id) {
    if (is_reserved_profile_id(profile_id))
        co_return json::unexpected(reserved_profile_id_text(profile_id));
    co_return co_await app::delete_stored_secrets_async(std::move(secrets), std::move(profile_id));
}

// These bodies are added without with_app_state, so they work even before the application state is
// registered. The system store is named only here; the functions above take any SecretStore, which
// lets a caller run them against another one.
void register_credential_commands(CommandTable& table) {
    table.add("get_profile_credential", {"profileId", "kind"},
              [](CommandContext&, std::string id, std::string kind) -> Task<CommandResult> {
                  co_return secret_value(co_await get_profile_credential(
                      app::SecretStore::system(), std::move(id), std::move(kind)));
              });
    table.add("get_gateway_credential", {"gatewayId", "kind"},
              [](CommandContext&, std::string id, std::string kind) -> Task<CommandResult> {
                  co_return secret_value(co_await get_gateway_credential(
                      app::SecretStore::system(), std::move(id), std::move(kind)));
              });
    // The id, kind and secret arrive as three plain strings, so the compiler would not notice a
    // swap: the name list, the lambda and the call must keep one order.
    table.add(
        "store_profile_credential", {"profileId", "kind", "secret"},
        [](CommandContext&, std::string id, std::string kind,
           std::string secret) -> Task<CommandResult> {
            co_return nothing(co_await store_profile_credential(
                app::SecretStore::system(), std::move(id), std::move(kind), std::move(secret)));
        });
    table.add(
        "store_gateway_credential", {"gatewayId", "kind", "secret"},
        [](CommandContext&, std::string id, std::string kind,
           std::string secret) -> Task<CommandResult> {
            co_return nothing(co_await store_gateway_credential(
                app::SecretStore::system(), std::move(id), std::move(kind), std::move(secret)));
        });
    table.add("delete_profile_credential", {"profileId"},
              [](CommandContext&, std::string id) -> Task<CommandResult> {
                  co_return nothing(co_await delete_profile_credential(app::SecretStore::system(),
                                                                       std::move(id)));
              });
}

}  // namespace nuvrel_app_lib
