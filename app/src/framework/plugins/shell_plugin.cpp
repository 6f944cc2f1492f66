// No commands yet: every "plugin:shell|..." call is refused until they are implemented here.
#include "framework/plugins.hpp"

namespace nuvrel_app_lib {

Plugin shell_plugin() { return Plugin{"shell", {}, {}}; }

}  // namespace nuvrel_app_lib
