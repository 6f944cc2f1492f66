// No commands yet: every "plugin:os|..." call is refused until they are implemented here.
#include "framework/plugins.hpp"

namespace nuvrel_app_lib {

Plugin os_plugin() { return Plugin{"os", {}, {}}; }

}  // namespace nuvrel_app_lib
