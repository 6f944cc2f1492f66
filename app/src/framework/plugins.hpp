#pragma once
// The framework's plugins and its built-in window module. Each returns a Plugin whose
// commands become "plugin:<name>|<command>"; the permission table decides which a page may
// call, and a command in the table that no plugin implements is refused.
#include "framework/app.hpp"

namespace nuvrel_app_lib {

Plugin shell_plugin();    // open URLs and files with the system's default handler
Plugin dialog_plugin();   // file dialogs and message boxes
Plugin updater_plugin();  // signed self-update
Plugin os_plugin();       // operating-system information
// The window module ("plugin:window|..."), added by the builder itself.
Plugin window_module();

}  // namespace nuvrel_app_lib
