#pragma once
// The application's command table and its dispatcher (the framework's invoke handler).
#include "framework/command_table.hpp"

namespace nuvrel_app_lib {

// Adds every command group to `table`.
void register_all_commands(CommandTable& table);

// The process-wide table, filled on first use.
const CommandTable& application_commands();

// The invoke handler: starts the named command and returns true, or returns false (and
// leaves `call` untouched) when no command has that exact name.
bool dispatch_command(PageCall& call);

}  // namespace nuvrel_app_lib
