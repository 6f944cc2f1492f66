// No commands yet: every "plugin:window|..." call is refused until they are implemented here
// over WindowBackend.
#include "framework/plugins.hpp"

namespace nuvrel_app_lib {

Plugin window_module() { return Plugin{"window", {}, {}}; }

}  // namespace nuvrel_app_lib
