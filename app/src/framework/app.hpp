#pragma once
// The framework's builder and application object.
//
//   Builder builder;
//   builder.plugin(shell_plugin()).plugin(dialog_plugin());
//   builder.manage(std::make_shared<AppState>(...));
//   builder.invoke_handler(dispatch_command);
//   builder.setup([](App&) { return WindowResult<void>{}; });
//   builder.window_backend(std::move(backend)).executor(runtime_executor);
//   auto app = builder.build(std::move(context));   // Result<unique_ptr<App>, text>
//   return (*app)->run();                           // the event loop; its exit code
//
// Page calls whose name starts with "plugin:" are framework commands: checked against the
// permission table with the calling window's label, then handled by the plugin that
// registered them. A framework command in the table that no plugin implements is refused
// like one outside the table. Every other call goes to the invoke handler; when it returns
// false the call is rejected with "Command {} not found".
#include <functional>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <typeindex>
#include <unordered_map>
#include <utility>
#include <vector>

#include "framework/app_context.hpp"
#include "framework/asset_table.hpp"
#include "framework/output_flow.hpp"
#include "framework/page_call.hpp"
#include "framework/window_backend.hpp"
#include "json/result.hpp"
#include "runtime/task.hpp"

namespace nuvrel_app_lib {

using nuvrel_core::runtime::Executor;

// A framework command handler. Runs on the event-loop thread with call.app set; it answers
// call.reply itself (at once or later from another thread).
using FrameworkHandler = std::function<void(PageCall call)>;

// A plugin: a named group of framework commands, "plugin:<name>|<command>".
struct Plugin {
    std::string name;
    std::vector<std::pair<std::string, FrameworkHandler>> commands;
    // Runs once when the application object is built.
    std::function<void(App&)> on_build;
};

// The invoke handler: true when the call was taken (it may then have been moved from).
using InvokeHandler = std::function<bool(PageCall& call)>;
using SetupHook = std::function<WindowResult<void>(App&)>;

// A refusal of the framework during set-up (a second managed value of one type, a plugin
// name used twice); start-up treats it as fatal.
class FrameworkError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Demangled type name for messages.
std::string type_name(const std::type_info& type);

class Builder {
public:
    Builder();
    ~Builder();
    Builder(Builder&&) noexcept;
    Builder& operator=(Builder&&) noexcept;

    Builder& plugin(Plugin plugin);
    template <class T>
    Builder& manage(std::shared_ptr<T> value) {
        manage_erased(typeid(T), std::static_pointer_cast<void>(std::move(value)));
        return *this;
    }
    Builder& invoke_handler(InvokeHandler handler);
    Builder& setup(SetupHook hook);
    Builder& window_backend(std::unique_ptr<WindowBackend> backend);
    // The runtime on which command tasks run.
    Builder& executor(Executor executor);

    // Fails with a text when no window backend or executor was given, or a plugin failed.
    json::Result<std::unique_ptr<App>, std::string> build(AppContext context);

private:
    void manage_erased(const std::type_info& type, std::shared_ptr<void> value);
    struct Parts;
    std::unique_ptr<Parts> parts_;
};

class App final : public WindowHost {
public:
    ~App() override;

    // Runs the event loop on the calling thread until the last window has closed.
    int run();

    const AppContext& context() const override { return context_; }
    WindowBackend& windows() { return *backend_; }
    const AssetTable& assets() const { return *assets_; }
    const Executor& executor() const { return executor_; }

    // Sends an event to every page of every window.
    WindowResult<void> emit(std::string_view event, const JsonValue& payload);
    // The same with the payload already written as JSON text.
    WindowResult<void> emit_json(std::string_view event, std::string_view payload_json);
    // "session:output" to every page that watches the session, counted against its window.
    void emit_output(std::string_view session_id, std::span<const std::uint8_t> bytes);
    OutputFlow& output_flow() override { return *output_flow_; }

    template <class T>
    std::shared_ptr<T> state() const {
        return std::static_pointer_cast<T>(state_erased(typeid(T)));
    }
    std::shared_ptr<void> state_erased(const std::type_info& type) const;

    // The policy sent with a page; extra_connect adds connect-src sources (serve mode).
    std::string page_policy(std::string_view page_path,
                            const std::vector<std::string>& extra_connect = {}) const;

    // WindowHost
    void handle_page_call(PageCall call) override;
    std::optional<ServedAsset> serve_asset(std::string_view path, std::string* csp) const override;
    void on_window_destroyed(const std::string& label) override;

private:
    friend class Builder;
    App() = default;

    AppContext context_;
    std::unique_ptr<AssetTable> assets_;
    std::unique_ptr<WindowBackend> backend_;
    Executor executor_;
    InvokeHandler invoke_;
    SetupHook setup_;
    std::unordered_map<std::string, FrameworkHandler> framework_commands_;  // full names
    std::unordered_map<std::type_index, std::shared_ptr<void>> states_;
    std::unique_ptr<OutputFlow> output_flow_;  // looks again at late readers on the runtime
};

// The "Command {} not found" text.
std::string command_not_found(std::string_view name);

}  // namespace nuvrel_app_lib
