// "plugin:shell|open": web addresses only (http and https), handed to the default browser
// without a shell, as the page's links need.
#include "framework/plugins.hpp"
#include "framework/plugins/plugin_args.hpp"
#include "platform/browser.hpp"

namespace nuvrel_app_lib {

// A call passes through three steps, and each failure rejects and returns: the `path` argument
// must be a text, the address must not be refused, and the launcher must report no failure.
Plugin shell_plugin() {
    Plugin plugin{"shell", {}, {}};
    plugin.commands.push_back({"open", [](PageCall call) {
                                   auto path =
                                       plugin_args::required_text(call.args, "path", "open");
                                   if (!path) {
                                       call.reply.reject(path.error());
                                       return;
                                   }
                                   // Checked before a launcher is chosen, so the rule holds for an
                                   // injected launcher as well as the default one.
                                   if (auto refusal = platform::browser_url_refusal(*path)) {
                                       call.reply.reject("열 수 없는 주소입니다: " + *refusal);
                                       return;
                                   }
                                   // A BrowserLauncher held in the app's state takes precedence,
                                   // provided its launch function is set; otherwise the platform's
                                   // default opens the address.
                                   auto injected = call.app->state<BrowserLauncher>();
                                   auto failure = injected && injected->launch
                                                      ? injected->launch(*path)
                                                      : platform::default_url_launcher()(*path);
                                   // A launcher returns a value only on failure, and that value is
                                   // the rejection text; success answers null.
                                   if (failure) {
                                       call.reply.reject(*failure);
                                   } else {
                                       call.reply.resolve(JsonValue());
                                   }
                               }});
    return plugin;
}

}  // namespace nuvrel_app_lib
