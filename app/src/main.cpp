// The program's entry: `run` sets up logging, the framework, the core state, the command
// dispatcher and the packaged context, then gives the main thread to the event loop.
//
//   nuvrel                      desktop windows (GTK/WebKitGTK)
//   nuvrel --serve [--port N]   the same pages over HTTP + WebSocket on 127.0.0.1 only
//   nuvrel --help | --version
#include <pthread.h>
#include <sys/prctl.h>
#include <sys/resource.h>

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "app/supervisor.hpp"
#include "commands/mcp_commands.hpp"
#include "commands/register_all.hpp"
#include "commands/relay_commands.hpp"
#include "framework/app.hpp"
#include "framework/command_line.hpp"
#include "framework/desktop_module.hpp"
#include "framework/embedded_assets.hpp"
#include "framework/framework_page_emitter.hpp"
#include "framework/headless_backend.hpp"
#include "framework/plugins.hpp"
#include "framework/serve_transport.hpp"
#include "log/log.hpp"
#include "model/paths.hpp"
#include "platform/browser.hpp"
#include "remotefs/download_path.hpp"
#include "remotefs/local_transfer_files.hpp"
#include "remotefs/upload_staging.hpp"
#include "runtime/runtime.hpp"

// The desktop module's bytes, carried in this file (app/CMakeLists.txt).
extern "C" const std::byte nuvrel_desktop_module_bytes[];
extern "C" const std::byte nuvrel_desktop_module_end[];

namespace nuvrel_app_lib {

namespace {

constexpr int kFatalExit = 101;
constexpr std::size_t kContextStackBytes = 8 * 1024 * 1024;

// Passwords, tokens and serve mode's secret live in this process's memory: it leaves no core
// dump, and other processes of the user may not read it (ptrace, /proc/<pid>/mem), unless
// NUVREL_ALLOW_CORE_DUMPS is set to a non-empty value (for debugging). Programs it starts are
// dumpable again, as exec makes them.
void keep_memory_private() {
    const char* allow = std::getenv("NUVREL_ALLOW_CORE_DUMPS");
    if (allow && *allow) return;
    ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
}

// The soft descriptor limit the program was started with.
rlim_t started_descriptor_limit = RLIM_INFINITY;

// In a child after fork, before it execs a shell or a server: the programs it starts get the
// limit the program was started with, as some still use select() or close every descriptor up
// to their limit.
void restore_descriptor_limit() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return;
    limit.rlim_cur = started_descriptor_limit;
    ::setrlimit(RLIMIT_NOFILE, &limit);
}

// Every terminal, connection, file and server holds descriptors; the usual soft limit of 1024
// is soon reached. Poll-based throughout, the program has no use for the low one.
void raise_descriptor_limit() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == limit.rlim_max) return;
    const rlim_t started = limit.rlim_cur;
    limit.rlim_cur = limit.rlim_max;
    if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) return;
    started_descriptor_limit = started;
    ::pthread_atfork(nullptr, nullptr, &restore_descriptor_limit);
}

[[noreturn]] void fatal(std::string_view message) {
    std::fprintf(stderr, "%.*s\n", static_cast<int>(message.size()), message.data());
    std::fflush(stderr);
    std::_Exit(kFatalExit);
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

// The exit status of an answer printed on standard output: a write that failed (a closed or
// full output) is an error, as it is for other command-line programs.
int print_answer(const std::string& text) {
    std::fwrite(text.data(), 1, text.size(), stdout);
    return std::fflush(stdout) == 0 && !std::ferror(stdout) ? 0 : 1;
}

}  // namespace

int run(int argc, char** argv) {
    keep_memory_private();
    raise_descriptor_limit();
    const std::vector<std::string_view> args(argv + (argc > 0 ? 1 : 0), argv + argc);
    const CommandLine command_line = parse_command_line(args);
    if (const auto* wrong = std::get_if<BadCommandLine>(&command_line)) {
        std::fprintf(stderr, "nuvrel: %s\nTry 'nuvrel --help' for more information.\n",
                     wrong->message.c_str());
        return 2;
    }
    if (std::holds_alternative<ShowHelp>(command_line)) return print_answer(help_text());
    if (std::holds_alternative<ShowVersion>(command_line)) return print_answer(version_text());
    const auto options = std::get<RunProgram>(command_line);

    // 1. Logging.
    if (!nuvrel_core::log::install_from_env()) fatal("Unable to install global subscriber");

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
        // the core's forwarders use is bound to the application once it exists.
        auto state =
            std::make_shared<nuvrel_core::app::AppState>(nuvrel_core::app::AppState::create());
        builder.manage(state);
        auto emitter = std::make_shared<FrameworkPageEmitter>();
        builder.manage(emitter);
        if (options.serve) builder.manage(std::make_shared<PageOpensBrowser>());
        // Large uploads are handed over into files of this run; an earlier run's go now.
        try {
            builder.manage(std::make_shared<nuvrel_core::remotefs::UploadStaging>(
                nuvrel_core::model::config_dir() / "upload-staging"));
        } catch (const std::exception& e) {
            NUVREL_LOG_WARN("nuvrel_app_lib::main", "large uploads cannot be staged",
                            {"error", std::string(e.what())});
        }
        runtime.block_on(report_lost_servers(state->supervisor, emitter));
        // The relay that ran when the program last ended runs again; its servers may take a
        // while to start, so the window does not wait for it.
        runtime.spawn(restore_relay(state->supervisor));
        // What downloads of a run that was killed left in the download folder.
        nuvrel_core::remotefs::remove_abandoned_downloads(
            nuvrel_core::remotefs::download_folder().string());

        // 5. The invoke handler.
        builder.invoke_handler(dispatch_command);

        // 6. The set-up step: nothing to do.
        builder.setup([](App&) -> WindowResult<void> { return {}; });

        // 7. The packaged context.
        AppContext context = build_context_on_big_stack(embedded_assets());

        // 8. The application object, on the chosen window backend.
        HeadlessBackend* headless = nullptr;
        if (options.serve) {
            auto backend = std::make_unique<HeadlessBackend>();
            headless = backend.get();
            builder.window_backend(std::move(backend));
        } else {
            auto desktop =
                load_desktop_backend({nuvrel_desktop_module_bytes,
                                      static_cast<std::size_t>(nuvrel_desktop_module_end -
                                                               nuvrel_desktop_module_bytes)});
            if (!desktop) fatal("building the application failed: " + desktop.error());
            builder.window_backend(std::move(*desktop));
        }
        auto app = builder.build(std::move(context));
        if (!app) fatal("building the application failed: " + app.error());
        emitter->bind(app->get());

        std::unique_ptr<ServeTransport> transport;
        if (headless) {
            transport =
                std::make_unique<ServeTransport>(**app, *headless, options.port, print_line);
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
