/*
 * Lets the page manage the MCP servers and use their tools. Each command first copies the shared
 * registry and the configuration directory out under the supervisor's lock, then works on the
 * registry under the registry's own lock. Changes to the configurations are saved to disk while
 * that lock is held, and a change that cannot be saved is not kept. Starting, stopping and calling
 * a tool get the registry itself instead of a held lock, and they also publish events to the page
 * beside their answer.
 */
#include "commands/mcp_commands.hpp"

#include <filesystem>
#include <span>
#include <utility>
#include <vector>

#include "commands/command_state.hpp"
#include "framework/app.hpp"
#include "framework/framework_page_emitter.hpp"
#include "json/schema.hpp"
#include "mcp/registry.hpp"
#include "mcp/router.hpp"

namespace nuvrel_app_lib {

namespace mcp = nuvrel_core::mcp;
namespace app = nuvrel_core::app;

namespace {

// What a command needs once the supervisor is unlocked: a shared handle to the registry and its
// own copy of the directory.
struct RegistryAccess {
    mcp::SharedMcpRegistry registry;
    std::filesystem::path config_dir;
};

Task<RegistryAccess> registry_of(const SharedSupervisor& supervisor) {
    // The guard ends with this coroutine, so callers go on without the supervisor's lock. A slow
    // disk write or server start then holds up only those who need the registry.
    auto guard = co_await supervisor->lock();
    co_return RegistryAccess{guard->mcp_registry, guard->config_dir};
}

// Written under the registry's lock, so that the file always ends with the state after the
// last change, whatever the order in which commands finish.
json::Result<void, std::string> write_configs(const RegistryAccess& access,
                                              std::span<const mcp::McpServerConfig> configs) {
    // The configurations given are the complete list to store, not a difference, so callers pass
    // the whole state they want to find on the next start.
    return app::AppSupervisor::save_mcp_servers_in(access.config_dir, configs);
}

}  // namespace

Task<CommandResult> mcp_list_servers(SharedSupervisor supervisor) {
    auto access = co_await registry_of(supervisor);
    std::vector<mcp::McpServerView> views;
    {
        // The lock covers only the gathering of the views; turning them into text happens after it
        // is released.
        auto guard = co_await access.registry->lock();
        views = guard->list_servers();
    }
    co_return record_result(views);
}

Task<CommandResult> mcp_register_server(SharedSupervisor supervisor, mcp::McpServerConfig config) {
    auto access = co_await registry_of(supervisor);
    auto guard = co_await access.registry->lock();
    // Copied first because the configuration is moved into the registry next, and undoing the
    // registration needs the id.
    const std::string id = config.id;
    if (auto r = guard->register_server(std::move(config)); !r)
        co_return command_error(r.error().display());
    // The registry changes first, since the list to be saved is read from it. If the save fails
    // the new entry is taken out again, still under the same lock, so no other holder of the lock
    // sees a server that is not in the file.
    if (auto saved = write_configs(access, guard->configs()); !saved) {
        (void)guard->remove_config(id);
        co_return command_error(std::move(saved).error());
    }
    co_return JsonValue();
}

Task<CommandResult> mcp_update_server(SharedSupervisor supervisor, mcp::McpServerConfig config) {
    auto access = co_await registry_of(supervisor);
    auto guard = co_await access.registry->lock();
    std::optional<mcp::McpServerConfig> previous;
    // A copy is needed, not the pointer: the update replaces the stored configuration, and the old
    // values must survive it to be put back.
    if (const auto* stored = guard->find_config(config.id)) previous = *stored;
    if (auto r = guard->update_server(std::move(config)); !r)
        co_return command_error(r.error().display());
    // As with a registration, the save follows the change under the same lock. On failure the
    // earlier configuration goes back in, and the page gets the save's error, not the registry's.
    if (auto saved = write_configs(access, guard->configs()); !saved) {
        (void)guard->update_server(std::move(*previous));
        co_return command_error(std::move(saved).error());
    }
    co_return JsonValue();
}

// The file goes first: a configuration that could not be written away stays, and so does its
// running server. Then the server stops (a stdio child gets its grace period) before the answer.
Task<CommandResult> mcp_unregister_server(SharedSupervisor supervisor, std::string server_id) {
    auto access = co_await registry_of(supervisor);
    mcp::McpClient::Shared running;
    {
        auto guard = co_await access.registry->lock();
        // Checked before anything is written, so an unknown id leaves the file untouched.
        if (!guard->find_config(server_id))
            co_return command_error(
                mcp::McpRegistryError::of(mcp::McpRegistryError::Kind::ServerNotFound, server_id)
                    .display());
        // The shortened list is built beside the registry, which stays as it is until the file is
        // written. With servers a, b and c and a request for b, the file gets a and c while b is
        // still registered; a failed save then needs no undoing.
        auto remaining = guard->configs();
        std::erase_if(remaining, [&](const mcp::McpServerConfig& c) { return c.id == server_id; });
        if (auto saved = write_configs(access, remaining); !saved)
            co_return command_error(std::move(saved).error());
        // The client is taken out under the lock together with its configuration, so later
        // commands no longer find it. This function now holds it and has to close it.
        running = guard->take_client(server_id);
        (void)guard->remove_config(server_id);
    }
    // Closing can take as long as the grace period, so it runs after the lock is released. A
    // server that was not running leaves the pointer empty.
    if (running) co_await running->close();
    co_return JsonValue();
}

// Installs the listener for servers that are lost after they started. It must run once before such
// losses can reach the page; it is not a page command itself.
Task<void> report_lost_servers(SharedSupervisor supervisor, std::shared_ptr<PageEmitter> emitter) {
    auto access = co_await registry_of(supervisor);
    auto guard = co_await access.registry->lock();
    // The listener outlives this coroutine, so it shares ownership of the emitter by value. It
    // sends the same event, with the same members, as a failed start, and the page can treat both
    // alike.
    guard->set_lost_listener([emitter](const std::string& server_id, const std::string& error) {
        emit_to_page(
            emitter, "mcp:server_error",
            JsonValue::object({{"error", JsonValue(error)}, {"server_id", JsonValue(server_id)}}));
    });
}

Task<CommandResult> mcp_start_server(SharedSupervisor supervisor,
                                     std::shared_ptr<PageEmitter> emitter, std::string server_id) {
    auto access = co_await registry_of(supervisor);
    // The registry is passed without a guard: this function must not hold its lock here, as the
    // start may be long.
    auto started = co_await mcp::start_server(access.registry, server_id);
    if (!started) {
        // The text is used twice, copied into the event and then moved into the answer, in that
        // order.
        std::string text = started.error().display();
        emit_to_page(
            emitter, "mcp:server_error",
            JsonValue::object({{"error", JsonValue(text)}, {"server_id", JsonValue(server_id)}}));
        co_return command_error(std::move(text));
    }
    // These values stay when the client is already gone again by the time the lock is taken, or
    // when it has given no server information. The started event is then sent with an empty name
    // or a count of 0.
    std::string server_name;
    std::size_t tools_count = 0;
    {
        auto guard = co_await access.registry->lock();
        if (auto client = guard->get_client(server_id)) {
            if (client->server_info()) server_name = client->server_info()->name;
            tools_count = client->tools().size();
        }
    }
    emit_to_page(emitter, "mcp:server_started",
                 JsonValue::object({{"server_id", JsonValue(server_id)},
                                    {"server_name", JsonValue(std::move(server_name))},
                                    {"tools_count", JsonValue(tools_count)}}));
    co_return JsonValue();
}

Task<CommandResult> mcp_stop_server(SharedSupervisor supervisor,
                                    std::shared_ptr<PageEmitter> emitter, std::string server_id) {
    auto access = co_await registry_of(supervisor);
    // A failed stop is answered as an error only; unlike a failed start it sends no event.
    auto stopped = co_await mcp::stop_server(access.registry, server_id);
    if (!stopped) co_return command_error(stopped.error().display());
    emit_to_page(emitter, "mcp:server_stopped",
                 JsonValue::object({{"server_id", JsonValue(server_id)}}));
    co_return JsonValue();
}

Task<CommandResult> mcp_list_tools(SharedSupervisor supervisor) {
    auto access = co_await registry_of(supervisor);
    // The lock is held while the list is built, because the routing reads the registry through the
    // reference it is given.
    auto guard = co_await access.registry->lock();
    // Handed on as a JSON value: members by key.
    co_return json::to_value(mcp::list_routed_tools(*guard));
}

Task<CommandResult> mcp_list_prompts(SharedSupervisor supervisor) {
    auto access = co_await registry_of(supervisor);
    auto guard = co_await access.registry->lock();
    co_return json::to_value(mcp::list_routed_prompts(*guard));
}

Task<CommandResult> mcp_call_tool(SharedSupervisor supervisor, std::shared_ptr<PageEmitter> emitter,
                                  std::string tool_name, JsonValue arguments) {
    auto access = co_await registry_of(supervisor);
    // As with a start, no lock is held here across the call, whose length depends on the tool.
    auto result = co_await mcp::call_routed_tool(access.registry, tool_name, std::move(arguments));
    if (!result) {
        // A failed call reaches the page twice, as an event naming the tool and as the command's
        // error, both with the same text.
        std::string text = result.error().display();
        emit_to_page(
            emitter, "mcp:tool_error",
            JsonValue::object({{"error", JsonValue(text)}, {"tool_name", JsonValue(tool_name)}}));
        co_return command_error(std::move(text));
    }
    co_return json::to_value(*result);  // handed on as a JSON value: members by key
}

// Only starting, stopping and calling a tool take the page's emitter from the context, as only
// they publish events. The functions already answer a finished command result, so the handlers
// just pass it through.
void register_mcp_commands(CommandTable& table) {
    table.add("mcp_list_servers", {},
              with_app_state([](CommandContext&, app::AppState& state) -> Task<CommandResult> {
                  co_return co_await mcp_list_servers(state.supervisor);
              }));
    table.add("mcp_register_server", {"config"},
              with_app_state([](CommandContext&, app::AppState& state,
                                mcp::McpServerConfig config) -> Task<CommandResult> {
                  co_return co_await mcp_register_server(state.supervisor, std::move(config));
              }));
    table.add("mcp_update_server", {"config"},
              with_app_state([](CommandContext&, app::AppState& state,
                                mcp::McpServerConfig config) -> Task<CommandResult> {
                  co_return co_await mcp_update_server(state.supervisor, std::move(config));
              }));
    table.add("mcp_unregister_server", {"serverId"},
              with_app_state([](CommandContext&, app::AppState& state,
                                std::string server_id) -> Task<CommandResult> {
                  co_return co_await mcp_unregister_server(state.supervisor, std::move(server_id));
              }));
    table.add("mcp_start_server", {"serverId"},
              with_app_state([](CommandContext& ctx, app::AppState& state,
                                std::string server_id) -> Task<CommandResult> {
                  co_return co_await mcp_start_server(state.supervisor, page_emitter(ctx),
                                                      std::move(server_id));
              }));
    table.add("mcp_stop_server", {"serverId"},
              with_app_state([](CommandContext& ctx, app::AppState& state,
                                std::string server_id) -> Task<CommandResult> {
                  co_return co_await mcp_stop_server(state.supervisor, page_emitter(ctx),
                                                     std::move(server_id));
              }));
    table.add("mcp_list_tools", {},
              with_app_state([](CommandContext&, app::AppState& state) -> Task<CommandResult> {
                  co_return co_await mcp_list_tools(state.supervisor);
              }));
    table.add("mcp_list_prompts", {},
              with_app_state([](CommandContext&, app::AppState& state) -> Task<CommandResult> {
                  co_return co_await mcp_list_prompts(state.supervisor);
              }));
    table.add("mcp_call_tool", {"toolName", "arguments"},
              with_app_state([](CommandContext& ctx, app::AppState& state, std::string tool_name,
                                JsonValue arguments) -> Task<CommandResult> {
                  co_return co_await mcp_call_tool(state.supervisor, page_emitter(ctx),
                                                   std::move(tool_name), std::move(arguments));
              }));
}

}  // namespace nuvrel_app_lib
