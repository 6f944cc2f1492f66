// No commands yet: every "plugin:dialog|..." call is refused until they are implemented here.
#include "framework/plugins.hpp"

namespace nuvrel_app_lib {

Plugin dialog_plugin() { return Plugin{"dialog", {}, {}}; }

}  // namespace nuvrel_app_lib
