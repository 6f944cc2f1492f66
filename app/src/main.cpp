// The program's entry: `run` sets up logging, the framework, the core state, the command
// dispatcher and the packaged context, then gives the main thread to the event loop.
//
//   nuvrel                      desktop windows (GTK/WebKitGTK)
//   nuvrel --serve [--port N]   the same pages over HTTP + WebSocket on 127.0.0.1 only
#include <pthread.h>

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/supervisor.hpp"
#include "commands/mcp_commands.hpp"
#include "commands/register_all.hpp"
#include "framework/app.hpp"
#include "framework/embedded_assets.hpp"
#include "framework/headless_backend.hpp"
#include "framework/page_emitter.hpp"
#include "framework/plugins.hpp"
#include "framework/serve_transport.hpp"
#include "log/log.hpp"
#include "platform/browser.hpp"
#include "runtime/runtime.hpp"

#if __has_include("desktop/desktop_backend.hpp")
#include "desktop/desktop_backend.hpp"
#define NUVREL_HAS_DESKTOP_BACKEND 1
#endif

namespace nuvrel_app_lib {

namespace {

constexpr int kFatalExit = 101;
constexpr std::size_t kContextStackBytes = 8 * 1024 * 1024;

[[noreturn]] void fatal(std::string_view message) {
    std::fprintf(stderr, "%.*s\n", static_cast<int>(message.size()), message.data());
    std::fflush(stderr);
    std::_Exit(kFatalExit);
}

struct Options {
    bool serve = false;
    std::uint16_t port = 0;
};

std::optional<Options> parse_options(int argc, char** argv, std::string& error) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        std::string_view a = argv[i];
        if (a == "--serve") {
            o.serve = true;
        } else if (a == "--port" || a.starts_with("--port=")) {
            std::string_view v;
            if (a == "--port") {
                if (i + 1 >= argc) {
                    error = "--port needs a number";
                    return std::nullopt;
                }
                v = argv[++i];
            } else {
                v = a.substr(7);
            }
            unsigned n = 0;
            auto [p, ec] = std::from_chars(v.data(), v.data() + v.size(), n);
            if (ec != std::errc() || p != v.data() + v.size() || n > 65535) {
                error = "--port needs a number from 0 to 65535";
                return std::nullopt;
            }
            o.port = static_cast<std::uint16_t>(n);
        } else {
            error = "unknown argument `" + std::string(a) + "`";
            return std::nullopt;
        }
    }
    if (o.port != 0 && !o.serve) {
        error = "--port is only used with --serve";
        return std::nullopt;
    }
    return o;
}

// Step 7: the packaged context, built on its own thread with an 8 MiB stack.
struct ContextJob {
    const EmbeddedAssets* assets;
    std::optional<AppContext> context;
    std::string error;
};

void* build_context_thread(void* arg) {
    auto* job = static_cast<ContextJob*>(arg);
    try {
        job->context = build_app_context(*job->assets);
    } catch (const std::exception& e) {
        job->error = e.what();
    } catch (...) {
        job->error = "unknown error";
    }
    return nullptr;
}

AppContext build_context_on_big_stack(const EmbeddedAssets& assets) {
    ContextJob job{&assets, std::nullopt, {}};
    pthread_attr_t attr;
    pthread_t thread;
    if (pthread_attr_init(&attr) != 0 ||
        pthread_attr_setstacksize(&attr, kContextStackBytes) != 0 ||
        pthread_create(&thread, &attr, build_context_thread, &job) != 0) {
        fatal("unable to create thread with 8MiB stack");
    }
    pthread_attr_destroy(&attr);
    pthread_setname_np(thread, "nuvrel-context");
    pthread_join(thread, nullptr);
    if (!job.context) {
        std::fprintf(stderr, "the generated context failed during creation: %s\n",
                     job.error.c_str());
        std::fflush(stderr);
        std::_Exit(kFatalExit);
    }
    return std::move(*job.context);
}

void print_line(const std::string& line) {
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

}  // namespace

int run(int argc, char** argv) {
    // 1. Logging.
    if (!nuvrel_core::log::install_from_env()) fatal("Unable to install global subscriber");

    std::string arg_error;
    auto options = parse_options(argc, argv, arg_error);
    if (!options) {
        std::fprintf(stderr, "nuvrel: %s\nusage: nuvrel [--serve [--port N]]\n", arg_error.c_str());
        return 2;
    }

    try {
        // 2. The builder, with its default settings (the runtime for command tasks).
        nuvrel_core::runtime::Runtime runtime;
        Builder builder;
        builder.executor(runtime.executor());

        // 3. Plugins, in this order.
        builder.plugin(shell_plugin())
            .plugin(dialog_plugin())
            .plugin(updater_plugin())
            .plugin(os_plugin());

        // 4. Core state: the supervisor behind its mutex, registered once. The page emitter that
        // the core's bridges use is bound to the application once it exists.
        auto state =
            std::make_shared<nuvrel_core::app::AppState>(nuvrel_core::app::AppState::create());
        builder.manage(state);
        auto emitter = std::make_shared<FrameworkPageEmitter>();
        builder.manage(emitter);
        if (options->serve) builder.manage(std::make_shared<PageOpensBrowser>());
        runtime.block_on(report_lost_servers(state->supervisor, emitter));

        // 5. The invoke handler.
        builder.invoke_handler(dispatch_command);

        // 6. The set-up step: nothing to do.
        builder.setup([](App&) -> WindowResult<void> { return {}; });

        // 7. The packaged context.
        AppContext context = build_context_on_big_stack(embedded_assets());

        // 8. The application object, on the chosen window backend.
        HeadlessBackend* headless = nullptr;
        if (options->serve) {
            auto backend = std::make_unique<HeadlessBackend>();
            headless = backend.get();
            builder.window_backend(std::move(backend));
        } else {
#ifdef NUVREL_HAS_DESKTOP_BACKEND
            builder.window_backend(make_desktop_backend());
#else
            fatal(
                "building the application failed: this build has no desktop window backend; use "
                "--serve");
#endif
        }
        auto app = builder.build(std::move(context));
        if (!app) fatal("building the application failed: " + app.error());
        emitter->bind(app->get());

        std::unique_ptr<ServeTransport> transport;
        if (headless) {
            transport =
                std::make_unique<ServeTransport>(**app, *headless, options->port, print_line);
            try {
                transport->start();
            } catch (const std::exception& e) {
                fatal(std::string("building the application failed: ") + e.what());
            }
        }

        // 9. The event loop, until the last window has closed.
        int code = (*app)->run();
        if (transport) transport->stop();
        std::fflush(stdout);
        // Sessions, forwards and servers end with the process; nothing is torn down first.
        std::_Exit(code);
    } catch (const std::exception& e) {
        fatal(e.what());
    }
}

}  // namespace nuvrel_app_lib

int main(int argc, char** argv) {
    return nuvrel_app_lib::run(argc, argv);
}
