// The token dialog's commands: store, show masked, remove and check the access tokens of
// Slack, GitHub, Notion and Jira. No state of the application is touched.
#include <map>
#include <string>

#include "framework/command_table.hpp"
#include "mcp/builtin/service_tokens.hpp"

namespace nuvrel_app_lib {

namespace builtin = nuvrel_core::mcp::builtin;

void register_service_token_commands(CommandTable& table) {
    table.add("save_service_token", {"serviceId", "fields"},
              [](CommandContext&, std::string service_id,
                 std::map<std::string, std::string> fields) -> CommandResult {
                  auto r = builtin::save_service_token(service_id, fields);
                  if (!r) return command_error(std::move(r).error());
                  return JsonValue();
              });
    table.add("load_service_token", {"serviceId"},
              [](CommandContext&, std::string service_id) -> CommandResult {
                  auto r = builtin::load_service_token(service_id);
                  if (!r) return command_error(std::move(r).error());
                  return std::move(*r);
              });
    table.add("delete_service_token", {"serviceId"},
              [](CommandContext&, std::string service_id) -> CommandResult {
                  auto r = builtin::delete_service_token(service_id);
                  if (!r) return command_error(std::move(r).error());
                  return JsonValue();
              });
    table.add("verify_service_token", {"serviceId", "fields"},
              [](CommandContext&, std::string service_id,
                 std::map<std::string, std::string> fields) -> Task<CommandResult> {
                  // Built before the co_await: g++ 12 destroys temporaries inside a
                  // co_await expression twice (see runtime/task.hpp).
                  builtin::ServiceEndpoints endpoints;
                  auto check = builtin::verify_service_token(std::move(service_id),
                                                             std::move(fields), endpoints);
                  auto r = co_await std::move(check);
                  if (!r) co_return command_error(std::move(r).error());
                  co_return std::move(*r);
              });
}

}  // namespace nuvrel_app_lib
