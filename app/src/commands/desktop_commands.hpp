#pragma once
// Desktop services for the pages: the clipboard's file list, screenshots and opening web
// addresses in the user's browser.
#include "framework/command_table.hpp"
#include "platform/browser.hpp"

namespace nuvrel_app_lib {

void register_desktop_commands(CommandTable& table);

}  // namespace nuvrel_app_lib
