// The clipboard's files and text are read on the thread that delivered the call (the GTK
// thread of the desktop backend, which owns the clipboard) by the window backend; capture and
// the URL hand-over block, so they run on the blocking pool.
#include "commands/desktop_commands.hpp"

#include <cerrno>

#include "framework/app.hpp"
#include "json/writer.hpp"
#include "platform/clipboard_files.hpp"
#include "platform/clipboard_text.hpp"
#include "platform/screenshot.hpp"
#include "runtime/runtime.hpp"

namespace nuvrel_app_lib {

void register_desktop_commands(CommandTable& table) {
    table.add_direct("get_clipboard_files", {}, [](CommandContext& ctx) -> CommandResult {
        auto outcome = ctx.has_app() ? ctx.app().windows().clipboard_files()
                                     : platform::clipboard_failure(ENXIO);
        if (!outcome.ok()) return command_error(std::move(outcome.error));
        json::JsonArray paths;
        paths.reserve(outcome.paths.size());
        for (auto& p : outcome.paths)
            paths.emplace_back(std::move(p));
        return JsonValue(std::move(paths));
    });

    table.add_direct("get_clipboard_text", {}, [](CommandContext& ctx) -> CommandResult {
        auto outcome = ctx.has_app() ? ctx.app().windows().clipboard_text()
                                     : platform::clipboard_text_failure(ENXIO);
        if (!outcome.ok()) return command_error(std::move(outcome.error));
        return JsonValue(std::move(outcome.text));
    });

    table.add("capture_screenshot", {"mode"},
              [](CommandContext&, std::string mode) -> Task<CommandResult> {
                  auto job = [mode = std::move(mode)] {
                      return platform::capture_screenshot(mode);
                  };
                  auto outcome = co_await nuvrel_core::runtime::spawn_blocking(std::move(job));
                  if (!outcome.ok()) co_return command_error(std::move(outcome.error));
                  // Written straight from the bytes, never a JSON value per byte.
                  co_return json_text_result(json::byte_array_to_string(outcome.png));
              });

    table.add("open_in_browser", {"url"},
              [](CommandContext& ctx, std::string url) -> Task<CommandResult> {
                  auto injected = ctx.state<BrowserLauncher>();
                  platform::UrlLauncher launcher = injected && injected->launch
                                                       ? injected->launch
                                                       : platform::default_url_launcher();
                  auto job = [url = std::move(url), launcher = std::move(launcher)] {
                      return platform::open_in_browser(url, launcher);
                  };
                  auto failure = co_await nuvrel_core::runtime::spawn_blocking(std::move(job));
                  if (failure) co_return command_error(std::move(*failure));
                  co_return JsonValue();
              });
}

}  // namespace nuvrel_app_lib
