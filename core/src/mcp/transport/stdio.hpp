#pragma once
// An MCP server run as a child process, spoken to with one compact JSON text per line
// over its standard input and output.
//
//   auto t = StdioTransport::spawn(executor, "node", {"server.js"}, {{"TOKEN", "..."}});
//   if (!t) return fail(t.error().display());      // "프로세스 시작 실패: node: ..."
//   auto resp = co_await (*t)->send_request(JsonRpcRequest::make(1, "tools/list"));
//   co_await (*t)->close();                         // stdin closed, 5 s grace, then killed
//
// Requests may be in flight from several tasks at once; each caller gets the response
// carrying its own id, or Timeout after the request deadline. A request is written to the
// child by its caller and its response resumes the caller on its own executor; at most
// kStdioQueueCapacity lines wait for a child that does not read, and a caller waits for room. Requests the server
// sends us (ping, roots/list) are answered here. Destroying the transport kills the
// child's process group.
#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "json/result.hpp"
#include "mcp/protocol/jsonrpc.hpp"
#include "runtime/loop_thread.hpp"
#include "runtime/task.hpp"

namespace nuvrel_core::mcp::transport {

struct StdioTransportError {
    enum class Kind { SpawnFailed, Serialization, ConnectionClosed, Timeout, TooLarge };
    Kind kind = Kind::ConnectionClosed;
    std::string text;  // SpawnFailed, Serialization

    static StdioTransportError spawn_failed(std::string t) {
        return {Kind::SpawnFailed, std::move(t)};
    }
    static StdioTransportError connection_closed() { return {Kind::ConnectionClosed, {}}; }
    static StdioTransportError timeout() { return {Kind::Timeout, {}}; }
    // The response came on a line over kStdioMaxLineBytes.
    static StdioTransportError too_large() { return {Kind::TooLarge, {}}; }

    std::string display() const;
    bool operator==(const StdioTransportError&) const = default;
};

struct StdioOptions {
    // From the moment the request was queued until its response.
    std::chrono::milliseconds request_timeout = std::chrono::seconds(30);
    // How long close() waits for the child to exit after its input ended.
    std::chrono::milliseconds close_grace = std::chrono::seconds(5);
    // Where the transport reads the child's output (kept alive by the transport); without
    // one, on the executor given to spawn. A caller on the same loop (the relay) then gets
    // its response without any hand-over between threads.
    std::shared_ptr<runtime::LoopThread> loop;
};

// Lines kept for a child that does not read its input, and server notifications kept.
inline constexpr std::size_t kStdioQueueCapacity = 64;
// The longest line read from a server. A longer one is skipped: the request whose response it
// carries fails with TooLarge and the connection goes on. 16 MiB is what the relay and the
// page carry comfortably (a page message may be 48 MiB, and a result's text grows when it is
// escaped again on its way there).
inline constexpr std::size_t kStdioMaxLineBytes = 16u * 1024u * 1024u;

class StdioTransport {
public:
    using SpawnResult = json::Result<std::unique_ptr<StdioTransport>, StdioTransportError>;

    // Starts `command` directly (no shell) with `args`; `env` is laid over the inherited
    // environment. Call it from a thread that lives as long as the child should (a
    // runtime worker): the child is killed when that thread ends.
    static SpawnResult spawn(const runtime::Executor& executor, const std::string& command,
                             const std::vector<std::string>& args,
                             const std::map<std::string, std::string>& env,
                             StdioOptions options = {});

    ~StdioTransport();
    StdioTransport(const StdioTransport&) = delete;
    StdioTransport& operator=(const StdioTransport&) = delete;

    runtime::Task<json::Result<JsonRpcResponse, StdioTransportError>> send_request(
        JsonRpcRequest request);
    // Waits only for room in the queue.
    runtime::Task<json::Result<void, StdioTransportError>> send_notification(
        JsonRpcNotification notification);
    // Ends the request queue (and so the child's input), waits up to the grace period
    // for the child to exit, then kills it. Requests still waiting get ConnectionClosed.
    runtime::Task<void> close();

    // Called once, from the transport's own strand, when the connection to the child ends by
    // itself (its output ended or its input broke); not after close().
    void on_broken(std::function<void()> callback);

    pid_t pid() const;
    // Notifications the server sent that nobody took yet (at most the queue capacity;
    // the oldest are dropped first).
    std::size_t pending_notifications() const;
    // Lines waiting for a child that does not read its input (at most the queue capacity).
    std::size_t queued_lines() const;

    struct Impl;

private:
    StdioTransport() = default;
    std::shared_ptr<Impl> impl_;
};

}  // namespace nuvrel_core::mcp::transport
