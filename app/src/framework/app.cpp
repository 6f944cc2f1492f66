/*
 * Assembles the application object from collected parts, then routes page calls, events, assets
 * and shared state through it. The builder's setters store values; build() checks the required
 * ones, moves them into a new App, registers the framework commands under full names, attaches the
 * window backend and last runs the plugins' build hooks. At run time a page call goes either to
 * that command table, after a permission check, or to the invoke handler, while emitted events are
 * handed to the backend as JSON text.
 */
#include "framework/app.hpp"

#include <cxxabi.h>

#include <atomic>
#include <cstdlib>

#include <boost/asio/steady_timer.hpp>

#include "framework/command_table.hpp"
#include "framework/plugins.hpp"
#include "json/writer.hpp"
#include "log/log.hpp"

namespace nuvrel_app_lib {

namespace {

constexpr const char* kAppLog = "nuvrel_app_lib::framework::app";

// The output flow's timer: a runtime timer for each later look.
FlowTime runtime_time(const Executor& executor) {
    FlowTime time;
    time.later = [executor](FlowTime::Clock::duration delay, std::function<void()> run) {
        // The completion handler holds the timer's shared pointer, since destroying the timer
        // would cancel the wait; a cancelled wait reports an error and so skips run.
        auto timer = std::make_shared<boost::asio::steady_timer>(executor, delay);
        timer->async_wait([timer, run = std::move(run)](const boost::system::error_code& error) {
            if (!error) run();
        });
    };
    return time;
}

}  // namespace

std::string type_name(const std::type_info& type) {
    int status = 0;
    // The result is allocated with malloc, hence the free below; on failure it is null, which free
    // accepts, and the raw name is used.
    char* demangled = abi::__cxa_demangle(type.name(), nullptr, nullptr, &status);
    std::string out = status == 0 && demangled ? demangled : type.name();
    std::free(demangled);
    return out;
}

std::string command_not_found(std::string_view name) {
    return "Command " + std::string(name) + " not found";
}

std::shared_ptr<void> managed_state(App* app, const std::type_info& type) {
    return app ? app->state_erased(type) : nullptr;
}

// build() moves the backend out of here, so a second build() on the same builder stops at the
// missing backend.
struct Builder::Parts {
    std::vector<Plugin> plugins;
    std::unordered_map<std::type_index, std::shared_ptr<void>> states;
    InvokeHandler invoke;
    SetupHook setup;
    std::unique_ptr<WindowBackend> backend;
    std::optional<Executor> executor;
};

Builder::Builder() : parts_(std::make_unique<Parts>()) {}
Builder::~Builder() = default;
Builder::Builder(Builder&&) noexcept = default;
Builder& Builder::operator=(Builder&&) noexcept = default;

Builder& Builder::plugin(Plugin plugin) {
    for (const auto& p : parts_->plugins) {
        if (p.name == plugin.name)
            throw FrameworkError("plugin `" + plugin.name + "` is already added");
    }
    parts_->plugins.push_back(std::move(plugin));
    return *this;
}

void Builder::manage_erased(const std::type_info& type, std::shared_ptr<void> value) {
    // emplace leaves an existing entry alone, so the first value stays managed when a second of
    // its type throws. The key is the exact type given to manage(): a value stored under a derived
    // class is not found by asking for its base.
    auto [it, inserted] = parts_->states.emplace(std::type_index(type), std::move(value));
    (void)it;
    if (!inserted)
        throw FrameworkError("state for type `" + type_name(type) + "` is already managed");
}

Builder& Builder::invoke_handler(InvokeHandler handler) {
    parts_->invoke = std::move(handler);
    return *this;
}

Builder& Builder::setup(SetupHook hook) {
    parts_->setup = std::move(hook);
    return *this;
}

Builder& Builder::window_backend(std::unique_ptr<WindowBackend> backend) {
    parts_->backend = std::move(backend);
    return *this;
}

Builder& Builder::executor(Executor executor) {
    parts_->executor = std::move(executor);
    return *this;
}

json::Result<std::unique_ptr<App>, std::string> Builder::build(AppContext context) {
    // These checks come before the first move out of parts_, so a refused build leaves the
    // builder's parts as they were.
    if (!parts_->backend) return json::unexpected(std::string("no window backend"));
    if (!parts_->executor) return json::unexpected(std::string("no runtime for command tasks"));
    if (!context.assets) return json::unexpected(std::string("no embedded assets in the context"));
    std::unique_ptr<App> app(new App());
    app->context_ = std::move(context);
    app->assets_ = std::make_unique<AssetTable>(*app->context_.assets);
    app->backend_ = std::move(parts_->backend);
    app->executor_ = std::move(*parts_->executor);
    app->output_flow_ = std::make_unique<OutputFlow>(
        OutputWindow{}, nuvrel_core::bus::OutputTail::kDefaultBytes, runtime_time(app->executor_));
    app->invoke_ = std::move(parts_->invoke);
    app->setup_ = std::move(parts_->setup);
    app->states_ = std::move(parts_->states);

    // The event module: pages listen to every event (delivery goes to all pages); listen and
    // unlisten only acknowledge, emit sends to every page.
    auto next_listener = std::make_shared<std::atomic<std::uint64_t>>(1);
    // The counter sits behind a shared pointer because std::function needs a copyable callable,
    // and a lambda holding an atomic by value is not one. The first call is answered with 1, the
    // next with 2.
    app->framework_commands_["plugin:event|listen"] = [next_listener](PageCall call) {
        call.reply.resolve(JsonValue(next_listener->fetch_add(1)));
    };
    app->framework_commands_["plugin:event|unlisten"] = [](PageCall call) {
        call.reply.resolve(JsonValue());
    };
    app->framework_commands_["plugin:event|emit"] = [](PageCall call) {
        const JsonValue* event = call.args.get("event");
        if (!event) {
            call.reply.reject(
                "invalid args `event` for command `emit`: command emit missing required key event");
            return;
        }
        auto name = ArgReader<std::string>::read(*event);
        if (!name) {
            call.reply.reject(invalid_args_text("event", "emit", name.error()));
            return;
        }
        (void)call.app->emit(*name, call.args["payload"]);
        call.reply.resolve(JsonValue());
    };

    std::vector<std::function<void(App&)>> on_build;
    parts_->plugins.insert(parts_->plugins.begin(), window_module());
    for (auto& plugin : parts_->plugins) {
        for (auto& [command, handler] : plugin.commands) {
            // A plugin `dialog` with a command `open` is stored as `plugin:dialog|open`, the full
            // text that handle_page_call looks up.
            app->framework_commands_["plugin:" + plugin.name + "|" + command] = std::move(handler);
        }
        if (plugin.on_build) on_build.push_back(std::move(plugin.on_build));
    }
    // Attached before the hooks run, so a hook meets an App whose backend, commands and states are
    // already in place.
    app->backend_->attach(*app);
    for (auto& f : on_build)
        f(*app);
    return app;
}

App::~App() = default;

int App::run() {
    return backend_->run(context_.windows, [this] {
        // A failed hook does not end run() directly: 101 goes to quit(), and run() returns
        // whatever the backend's loop returns.
        if (setup_) {
            auto r = setup_(*this);
            if (!r) {
                NUVREL_LOG_ERROR(kAppLog, "set-up failed", nuvrel_core::log::error(r.error()));
                backend_->quit(101);
            }
        }
    });
}

WindowResult<void> App::emit(std::string_view event, const JsonValue& payload) {
    return backend_->emit_to_all_pages(event, json::to_string(payload));
}

WindowResult<void> App::emit_json(std::string_view event, std::string_view payload_json) {
    return backend_->emit_to_all_pages(event, payload_json);
}

void App::emit_output(std::string_view session_id, std::span<const std::uint8_t> bytes) {
    output_flow_->publish(session_id, bytes);
}

std::shared_ptr<void> App::state_erased(const std::type_info& type) const {
    auto it = states_.find(std::type_index(type));
    return it == states_.end() ? nullptr : it->second;
}

std::string App::page_policy(std::string_view page_path,
                             const std::vector<std::string>& extra_connect) const {
    return context_.csp.for_page(*context_.assets, page_path, extra_connect);
}

void App::handle_page_call(PageCall call) {
    // Set before dispatch because handlers such as `emit` reach the application through call.app.
    call.app = this;
    if (call.command.starts_with("plugin:")) {
        // Every call reaching here comes from one of our embedded pages: the desktop view
        // answers only nuvrel://localhost/ pages, serve mode only its own origin with the secret.
        if (!context_.permissions.allows(call.command, call.window_label, true)) {
            call.reply.reject(permission_refusal(call.command, call.window_label));
            return;
        }
        auto it = framework_commands_.find(call.command);
        if (it == framework_commands_.end()) {
            // Allowed but not built into this program.
            call.reply.reject(command_not_found(call.command));
            return;
        }
        it->second(std::move(call));
        return;
    }
    // The handler gets the call by reference: when it returns false it must have left the command
    // and reply usable, since the rejection below needs both.
    if (invoke_ && invoke_(call)) return;
    call.reply.reject(command_not_found(call.command));
}

std::optional<ServedAsset> App::serve_asset(std::string_view path, std::string* csp) const {
    auto asset = assets_->lookup(path);
    // The policy is computed for the entry that answered, not the path asked for, so an unknown
    // path served as `/index.html` carries that page's policy. Other content types get an empty
    // string, and a failed lookup leaves *csp untouched.
    if (asset && csp) *csp = asset->is_page() ? page_policy(asset->path) : std::string();
    return asset;
}

void App::on_window_destroyed(const std::string& label) {
    NUVREL_LOG_DEBUG(kAppLog, "window destroyed", {"label", label});
}

}  // namespace nuvrel_app_lib
