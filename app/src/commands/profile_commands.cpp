// Page commands on saved SSH profiles, local profiles and gateways.
#include "commands/profile_commands.hpp"

#include <fmt/format.h>

#include "app/secret_store_async.hpp"
#include "commands/command_state.hpp"
#include "json/schema.hpp"

namespace nuvrel_app_lib {

namespace app = nuvrel_core::app;
namespace model = nuvrel_core::model;

namespace {

// Must stay equal to the prefix that app::gateway_secret_id puts before a gateway's id, since the
// reserved-id check rests on the two matching.
constexpr std::string_view kGatewaySecretPrefix = "gateway_";

// Gives the saves and deletes one answer shape: JSON null on success, the error text as a command
// error otherwise.
CommandResult null_or_error(json::Result<void, std::string> done) {
    if (!done) return command_error(std::move(done).error());
    return JsonValue();
}

}  // namespace

// An exact, case-sensitive test of the start only: "gateway_7" and the bare "gateway_" are
// reserved, while "my_gateway_7", "Gateway_7" and an empty id are not.
bool is_reserved_profile_id(std::string_view id) {
    return id.starts_with(kGatewaySecretPrefix);
}

// Puts both the forbidden prefix and the offending id into the text, so the user can see what to
// change.
std::string reserved_profile_id_text(std::string_view id) {
    return fmt::format("프로필 id는 {}로 시작할 수 없습니다: {}", kGatewaySecretPrefix, id);
}

// The caller receives its own vector, and the guard is gone by then; turning the records into JSON
// therefore happens outside the supervisor lock.
Task<std::vector<model::SessionProfile>> list_profiles(app::SharedSupervisor supervisor) {
    auto guard = co_await supervisor->lock();
    co_return guard->list_profiles();
}

Task<std::vector<model::LocalProfile>> list_local_profiles(app::SharedSupervisor supervisor) {
    auto guard = co_await supervisor->lock();
    co_return guard->list_local_profiles();
}

Task<std::vector<model::GatewayProfile>> list_gateways(app::SharedSupervisor supervisor) {
    auto guard = co_await supervisor->lock();
    co_return guard->list_gateways();
}

// Refuses a reserved id before the lock is taken, so neither the map nor the store file is
// touched. A profile saved as "gateway_7" would otherwise share its keyring entries with gateway
// "7", and each could overwrite or remove the other's secrets.
Task<json::Result<void, std::string>> save_profile(app::SharedSupervisor supervisor,
                                                   model::SessionProfile profile) {
    if (is_reserved_profile_id(profile.id))
        co_return json::unexpected(reserved_profile_id_text(profile.id));
    auto guard = co_await supervisor->lock();
    co_return guard->save_profile(std::move(profile));
}

// Has no reserved-id check, because deleting a local profile here does not touch the keyring.
Task<json::Result<void, std::string>> save_local_profile(app::SharedSupervisor supervisor,
                                                         model::LocalProfile profile) {
    auto guard = co_await supervisor->lock();
    co_return guard->save_local_profile(std::move(profile));
}

// Any gateway id is accepted as far as this function goes: the prefix is added when the keyring id
// is formed, so id "7" becomes "gateway_7" and cannot meet a permitted profile id.
Task<json::Result<void, std::string>> save_gateway(app::SharedSupervisor supervisor,
                                                   model::GatewayProfile gateway) {
    auto guard = co_await supervisor->lock();
    co_return guard->save_gateway(std::move(gateway));
}

// Removes the record first and its secrets second. The reserved-id test sits between the two steps
// and not at the top, so a stored record with an id such as "gateway_7" can still be deleted,
// while the entries of gateway "7" survive it.
Task<json::Result<void, std::string>> delete_profile(app::SharedSupervisor supervisor,
                                                     app::SecretStore secrets,
                                                     std::string profile_id) {
    {
        // The inner block exists to end the guard before the keyring is awaited; widening it would
        // make other commands wait for that round trip.
        auto guard = co_await supervisor->lock();
        // The early return keeps the secrets of a record that is still stored, so the profile
        // remains usable.
        if (auto deleted = guard->delete_profile(profile_id); !deleted) co_return deleted;
    }
    // A reserved id names a gateway's entries, never a profile's: leave them alone.
    if (is_reserved_profile_id(profile_id)) co_return json::Result<void, std::string>{};
    (void)co_await app::delete_stored_secrets_async(std::move(secrets), std::move(profile_id));
    // Reached once the record is gone, so the answer is success whatever the keyring replied.
    co_return json::Result<void, std::string>{};
}

// Needs no SecretStore and no second step: only the record is removed, and the store's result is
// passed on unchanged.
Task<json::Result<void, std::string>> delete_local_profile(app::SharedSupervisor supervisor,
                                                           std::string profile_id) {
    auto guard = co_await supervisor->lock();
    co_return guard->delete_local_profile(profile_id);
}

// Same two steps as delete_profile, but the keyring is addressed through gateway_secret_id: for
// gateway "7" the entries removed are those under "gateway_7", not those of a profile whose id is
// "7".
Task<json::Result<void, std::string>> delete_gateway(app::SharedSupervisor supervisor,
                                                     app::SecretStore secrets,
                                                     std::string gateway_id) {
    {
        // The lock again covers only the change of the record, and a failed change ends the call
        // before any secret is removed.
        auto guard = co_await supervisor->lock();
        if (auto deleted = guard->delete_gateway(gateway_id); !deleted) co_return deleted;
    }
    (void)co_await app::delete_stored_secrets_async(std::move(secrets),
                                                    app::gateway_secret_id(gateway_id));
    co_return json::Result<void, std::string>{};
}

// Connects the page's command names to the functions above. The names in braces are the argument
// names the page sends, in the order of the lambda's parameters after the context and state;
// renaming one breaks the page's calls without a compile error.
void register_profile_commands(CommandTable& table) {
    table.add("list_profiles", {},
              with_app_state([](CommandContext&, app::AppState& state) -> Task<CommandResult> {
                  auto records = co_await list_profiles(state.supervisor);
                  co_return record_result(records);
              }));
    table.add("list_local_profiles", {},
              with_app_state([](CommandContext&, app::AppState& state) -> Task<CommandResult> {
                  auto records = co_await list_local_profiles(state.supervisor);
                  co_return record_result(records);
              }));
    table.add("list_gateways", {},
              with_app_state([](CommandContext&, app::AppState& state) -> Task<CommandResult> {
                  auto records = co_await list_gateways(state.supervisor);
                  co_return record_result(records);
              }));

    // This command and save_local_profile both call their argument "profile"; the parameter type
    // of the lambda decides which record it is read as.
    table.add(
        "save_profile", {"profile"},
        with_app_state([](CommandContext&, app::AppState& state,
                          model::SessionProfile profile) -> Task<CommandResult> {
            co_return null_or_error(co_await save_profile(state.supervisor, std::move(profile)));
        }));
    table.add("save_local_profile", {"profile"},
              with_app_state([](CommandContext&, app::AppState& state,
                                model::LocalProfile profile) -> Task<CommandResult> {
                  co_return null_or_error(
                      co_await save_local_profile(state.supervisor, std::move(profile)));
              }));
    table.add(
        "save_gateway", {"gateway"},
        with_app_state([](CommandContext&, app::AppState& state,
                          model::GatewayProfile gateway) -> Task<CommandResult> {
            co_return null_or_error(co_await save_gateway(state.supervisor, std::move(gateway)));
        }));

    table.add("delete_profile", {"profileId"},
              with_app_state([](CommandContext&, app::AppState& state,
                                std::string profile_id) -> Task<CommandResult> {
                  // The system's secret store is chosen here and passed in, so the function itself
                  // can run against another store.
                  co_return null_or_error(co_await delete_profile(
                      state.supervisor, app::SecretStore::system(), std::move(profile_id)));
              }));
    table.add("delete_local_profile", {"profileId"},
              with_app_state([](CommandContext&, app::AppState& state,
                                std::string profile_id) -> Task<CommandResult> {
                  co_return null_or_error(
                      co_await delete_local_profile(state.supervisor, std::move(profile_id)));
              }));
    table.add("delete_gateway", {"gatewayId"},
              with_app_state([](CommandContext&, app::AppState& state,
                                std::string gateway_id) -> Task<CommandResult> {
                  co_return null_or_error(co_await delete_gateway(
                      state.supervisor, app::SecretStore::system(), std::move(gateway_id)));
              }));
}

}  // namespace nuvrel_app_lib
