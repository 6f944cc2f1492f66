// One line per command group; each group's file defines its register function.
#include "commands/register_all.hpp"

#include "framework/app.hpp"

namespace nuvrel_app_lib {

// Declared here instead of including every group's header. A signature that no longer matches its
// definition therefore shows up when linking, not when compiling. A new group needs a declaration
// here and a call below; with the declaration alone its commands stay unknown to the table.
void register_app_info_commands(CommandTable& table);
void register_session_commands(CommandTable& table);
void register_ssh_session_commands(CommandTable& table);
void register_window_commands(CommandTable& table);
void register_desktop_commands(CommandTable& table);
void register_service_token_commands(CommandTable& table);
void register_mcp_commands(CommandTable& table);
void register_profile_commands(CommandTable& table);
void register_credential_commands(CommandTable& table);
void register_agent_commands(CommandTable& table);
void register_oauth_commands(CommandTable& table);
void register_forward_commands(CommandTable& table);
void register_file_commands(CommandTable& table);
void register_relay_commands(CommandTable& table);
void register_approval_commands(CommandTable& table);
void register_remote_access_commands(CommandTable& table);
void register_upload_staging_commands(CommandTable& table);

void register_all_commands(CommandTable& table) {
    register_app_info_commands(table);
    register_session_commands(table);
    register_ssh_session_commands(table);
    register_window_commands(table);
    register_desktop_commands(table);
    register_service_token_commands(table);
    register_mcp_commands(table);
    register_profile_commands(table);
    register_credential_commands(table);
    register_agent_commands(table);
    register_oauth_commands(table);
    register_forward_commands(table);
    register_file_commands(table);
    register_relay_commands(table);
    register_approval_commands(table);
    register_remote_access_commands(table);
    register_upload_staging_commands(table);
}

// The static local is built once, on the first call, and the language makes concurrent first calls
// wait for it. It is const afterwards, so callers share it by reference and nothing can be added
// later.
const CommandTable& application_commands() {
    static const CommandTable table = [] {
        CommandTable t;
        register_all_commands(t);
        return t;
    }();
    return table;
}

// A call without an app is answered false before the table is consulted, which also keeps
// call.app->executor() from dereferencing null.
bool dispatch_command(PageCall& call) {
    return call.app && application_commands().dispatch(call, call.app->executor());
}

}  // namespace nuvrel_app_lib
