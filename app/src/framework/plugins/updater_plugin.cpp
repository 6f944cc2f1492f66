// The update check, download and install are not built yet, so the plugin registers no
// commands and every "plugin:updater|..." call is refused; nothing claims to verify an update.
#include "framework/plugins.hpp"

namespace nuvrel_app_lib {

Plugin updater_plugin() {
    return Plugin{"updater", {}, {}};
}

}  // namespace nuvrel_app_lib
